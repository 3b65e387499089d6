-- Drives Ardour 7's headless Lua session (ardour7-lua) for tests/headless/ardour.sh.
--   ardour7-lua session.lua create <dir> <name>   new session: a "notes" track plays a test
--       pattern (Keyvane Test Notes) that two MIDI tracks record into a region; each of those
--       tracks holds Keyvane (LV2, VST3) between two taps (Keyvane Test Tap); the region is played
--       back, then the host selects program 8 on each plug-in; saved.
--   ardour7-lua session.lua reopen <dir> <name>   opens the saved session, lets it run and
--       saves it again.
-- Prints result lines for the shell script: "figure <name> <value>" (the session figures include
-- the 1 s that ardour7-lua always waits after creating or loading a session), "in|out <format> <hex bytes>"
-- (what a tap before and a tap after the plug-in saw),
-- "mark <format> <text>" between steps, "notes <format> <count>", "FAIL <why>".

local command, dir, name = arg[1], arg[2], arg[3]
local NoGroup = PBD.GroupControlDisposition.NoGroup
local formats = { { "LV2", "urn:example:keyvane", ARDOUR.PluginType.LV2 },
	{ "VST3", "Keyvane", ARDOUR.PluginType.VST3 } }

local function now_ms () return ARDOUR.LuaAPI.monotonic_time () / 1000 end
local function fail (why) print ("FAIL " .. why) quit () error (why) end

ARDOUR.config ():set_hide_dummy_backend (false)
if not AudioEngine:set_backend ("None (Dummy)", "", "") then fail ("no \"None (Dummy)\" engine") end

-- Every message a tap has seen since its last report, as hex.
local reported = {}
local function report_tap (label, tap)
	local shm = tap:to_insert ():plugin (0):to_luaproc ():shmem ()
	local n = shm:atomic_get_int (0)
	local store = shm:to_int (1):array ()
	for i = (reported[label] or 0), n - 1 do
		local bytes = {}
		for j = 1, store[4 * i + 4] do bytes[#bytes + 1] = string.format ("%02x", store[4 * i + j]) end
		print (label .. " " .. table.concat (bytes, " "))
	end
	reported[label] = n
end
local function mark (text)
	for _, f in ipairs (formats) do print ("mark " .. f[1] .. " " .. text) end
end

local function keyvane_tracks ()
	local found = {}
	for _, f in ipairs (formats) do
		local route = Session:route_by_name ("keyvane-" .. f[1])
		if route:isnil () then fail ("no track keyvane-" .. f[1]) end
		local before, plugin, after = route:nth_plugin (0), route:nth_plugin (1), route:nth_plugin (2)
		if plugin:isnil () or plugin:to_insert ():plugin (0):name () ~= "Keyvane" then
			fail ("Keyvane is not the second processor of keyvane-" .. f[1])
		end
		found[#found + 1] = { fmt = f[1], track = route:to_track (), plugin = plugin, before = before, after = after }
	end
	return found
end

local function run_for (seconds, tracks)
	sleep (seconds)
	for _, t in ipairs (tracks) do
		report_tap ("in " .. t.fmt, t.before)
		report_tap ("out " .. t.fmt, t.after)
	end
end

if command == "create" then
	local t0 = now_ms ()
	if not create_session (dir, name, 48000) then fail ("could not create the session") end
	print (string.format ("figure session-create-ms %.0f", now_ms () - t0))
	-- The plug-in list is read when the engine first starts (from the scan cache for VST3).
	for p in ARDOUR.LuaAPI.list_plugins ():iter () do
		if p.name == "Keyvane" then print ("listed " .. p.unique_id .. " " .. p.path) end
	end

	local midi1 = ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1)
	local function new_track (tname)
		return Session:new_midi_track (midi1, midi1, false, ARDOUR.PluginInfo (), nil, nil, 1, tname,
			ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
	end
	local source = new_track ("notes")
	local generator = ARDOUR.LuaAPI.new_luaproc (Session, "Keyvane Test Notes")
	if generator:isnil () then fail ("the test pattern script was not found") end
	source:add_processor_by_index (generator, 0, nil, true)
	source:output ():disconnect_all (nil)

	local tracks = {}
	for _, f in ipairs (formats) do
		local track = new_track ("keyvane-" .. f[1])
		local t1 = now_ms ()
		local plugin = ARDOUR.LuaAPI.new_plugin (Session, f[2], f[3], "")
		if plugin:isnil () then fail ("Ardour could not instantiate Keyvane " .. f[1]) end
		if track:add_processor_by_index (plugin, 0, nil, true) ~= 0 then fail ("could not add Keyvane " .. f[1]) end
		print (string.format ("figure instantiate-%s-ms %.0f", f[1], now_ms () - t1))
		local before = ARDOUR.LuaAPI.new_luaproc (Session, "Keyvane Test Tap")
		local after = ARDOUR.LuaAPI.new_luaproc (Session, "Keyvane Test Tap")
		if before:isnil () or after:isnil () then fail ("the tap script was not found") end
		track:add_processor_by_index (before, 0, nil, true)
		track:add_processor_by_index (after, 2, nil, true)
		track:input ():disconnect_all (nil)
		track:input ():connect (track:input ():nth (0), source:output ():nth (0):name (), nil)
		track:rec_enable_control ():set_value (1, NoGroup)
		tracks[#tracks + 1] = { fmt = f[1], track = track, plugin = plugin, before = before, after = after }
	end

	-- Record the pattern into a region on both tracks.
	mark ("recording")
	Session:maybe_enable_record (false)
	Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	run_for (1.3, tracks)
	Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	sleep (0.5)
	Session:disable_record (false, false)
	source:set_active (false, nil)
	for _, t in ipairs (tracks) do
		t.track:rec_enable_control ():set_value (0, NoGroup)
		t.track:input ():disconnect_all (nil)
		local notes = 0
		for r in t.track:playlist ():region_list ():iter () do
			for _ in ARDOUR.LuaAPI.note_list (r:to_midiregion ():model ()):iter () do notes = notes + 1 end
		end
		print ("notes " .. t.fmt .. " " .. notes)
	end

	-- Play the region back into the plug-ins.
	run_for (0.3, tracks)
	mark ("playback")
	Session:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
	sleep (0.3)
	Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	run_for (1.5, tracks)
	Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	run_for (0.3, tracks)

	-- The host selects program 8 (Ardour lists the plug-in's programs as presets).
	mark ("program")
	for _, t in ipairs (tracks) do
		local plugin = t.plugin:to_insert ():plugin (0)
		local preset = plugin:preset_by_label ("Program 8")
		if not preset then fail ("Ardour lists no \"Program 8\" for Keyvane " .. t.fmt) end
		print ("preset " .. t.fmt .. " " .. preset.uri)
		if not plugin:load_preset (preset) then fail ("Ardour could not select program 8 of Keyvane " .. t.fmt) end
	end
	run_for (0.5, tracks)
	mark ("end")
	Session:save_state ("", false, false, false, false, false)
elseif command == "reopen" then
	local t0 = now_ms ()
	if not load_session (dir, name) then fail ("could not open the session again") end
	print (string.format ("figure session-load-ms %.0f", now_ms () - t0))
	local tracks = keyvane_tracks ()
	mark ("reopened")
	run_for (0.5, tracks)
	mark ("end")
	Session:save_state ("", false, false, false, false, false)
else
	fail ("unknown command " .. tostring (command))
end
