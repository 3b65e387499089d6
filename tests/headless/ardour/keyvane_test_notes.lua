ardour {
	["type"] = "dsp",
	name = "Keyvane Test Notes",
	category = "Utility",
	license = "MIT",
	author = "Keyvane",
	description = [[Test fixture: plays C4 and E4 alternately, an eighth of a second each.]]
}

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } }
end

function dsp_init (rate)
	period = math.floor (rate / 8)
	clock = 0
	note = nil
end

function dsp_run (_, _, n_samples)
	local cnt = 1
	for t = 1, n_samples do
		if clock % period == 0 then
			if note then
				midiout[cnt] = { time = t, data = { 0x80, note, 0 } }
				cnt = cnt + 1
			end
			note = (note == 60) and 64 or 60
			midiout[cnt] = { time = t, data = { 0x90, note, 100 } }
			cnt = cnt + 1
		end
		clock = clock + 1
	end
end
