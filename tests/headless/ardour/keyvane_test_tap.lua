ardour {
	["type"] = "dsp",
	name = "Keyvane Test Tap",
	category = "Utility",
	license = "MIT",
	author = "Keyvane",
	description = [[Test fixture: passes MIDI through and keeps the first 1000 messages it sees for the session script to read.]]
}

local capacity = 1000

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } }
end

function dsp_init (rate)
	-- int 0: messages seen; then 4 ints a message: status, data 1, data 2, size
	self:shmem ():allocate (1 + 4 * capacity)
	self:shmem ():clear ()
end

function dsp_run (_, _, n_samples)
	local shm = self:shmem ()
	local n = shm:atomic_get_int (0)
	local store = shm:to_int (1):array ()
	local cnt = 1
	for _, e in pairs (midiin) do
		local d = e["data"]
		midiout[cnt] = { time = e["time"], data = d }
		cnt = cnt + 1
		if n < capacity then
			store[4 * n + 1] = d[1] or -1
			store[4 * n + 2] = d[2] or -1
			store[4 * n + 3] = d[3] or -1
			store[4 * n + 4] = #d
			n = n + 1
		end
	end
	shm:atomic_set_int (0, n)
end
