-- Makes the session for tests/headless/ardour-window.sh with Ardour 7's headless Lua session
-- (ardour7-lua) on a running JACK server:
--   ardour7-lua session.lua <dir> <name>
-- Two MIDI tracks, keyvane-LV2 and keyvane-VST3, each holding Keyvane followed by Keyvane Test
-- Transport (which marks the host's transport starting and stopping on the track's output).
-- Prints "FAIL <why>" on failure.

local dir, name = arg[1], arg[2]
local formats = { { "LV2", "urn:example:keyvane", ARDOUR.PluginType.LV2 },
	{ "VST3", "Keyvane", ARDOUR.PluginType.VST3 } }
local function fail (why) print ("FAIL " .. why) quit () error (why) end

if not AudioEngine:set_backend ("JACK", "", "") then fail ("no JACK engine") end
if not create_session (dir, name, 48000) then fail ("could not create the session") end

local midi1 = ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1)
for _, f in ipairs (formats) do
	local track = Session:new_midi_track (midi1, midi1, false, ARDOUR.PluginInfo (), nil, nil, 1, "keyvane-" .. f[1],
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
	local plugin = ARDOUR.LuaAPI.new_plugin (Session, f[2], f[3], "")
	if plugin:isnil () then fail ("Ardour could not instantiate Keyvane " .. f[1]) end
	if track:add_processor_by_index (plugin, 0, nil, true) ~= 0 then fail ("could not add Keyvane " .. f[1]) end
	local probe = ARDOUR.LuaAPI.new_luaproc (Session, "Keyvane Test Transport")
	if probe:isnil () then fail ("the transport probe script was not found") end
	track:add_processor_by_index (probe, 1, nil, true)
	track:input ():disconnect_all (nil)
	track:output ():disconnect_all (nil)
end
Session:save_state ("", false, false, false, false, false)
print ("created")
