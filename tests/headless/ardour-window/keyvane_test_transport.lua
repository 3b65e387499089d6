ardour {
	["type"] = "dsp",
	name = "Keyvane Test Transport",
	category = "Utility",
	license = "MIT",
	author = "Keyvane",
	description = [[Test fixture: passes MIDI through and adds MIDI Start (FA) when the transport starts rolling, MIDI Stop (FC) when it stops.]]
}

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } }
end

function dsp_init (rate)
	rolling = false
end

function dsp_run (_, _, n_samples)
	local cnt = 1
	for _, e in pairs (midiin) do
		midiout[cnt] = { time = e["time"], data = e["data"] }
		cnt = cnt + 1
	end
	local now = Session:transport_rolling ()
	if now ~= rolling then
		rolling = now
		midiout[cnt] = { time = 1, data = { now and 0xfa or 0xfc } }
	end
end
