#!/usr/bin/env python3
"""Writes what the sound tests play and the ALSA set-ups they run under:
  tone.wav          a 300 ms 440 Hz tone, 16-bit mono at 22050 Hz (Python's wave)
  short.wav         a 50 ms tone, 8-bit stereo at 8000 Hz
  alsa-null/.asoundrc   the default ALSA device is a null sink (no hardware here)
  alsa-none/.asoundrc   the default ALSA device is a card that does not exist
The tests run with HOME set to one of the two folders.
"""
import math, os, struct, sys, wave

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

def tone(path, ms, rate, width, channels, freq):
    frames = rate * ms // 1000
    with wave.open(path, 'wb') as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        data = bytearray()
        for i in range(frames):
            v = math.sin(2 * math.pi * freq * i / rate)
            sample = struct.pack('<h', int(v * 12000)) if width == 2 else bytes([int(128 + v * 60)])
            data += sample * channels
        w.writeframes(bytes(data))

tone(os.path.join(out, 'tone.wav'), 300, 22050, 2, 1, 440)
tone(os.path.join(out, 'short.wav'), 50, 8000, 1, 2, 880)

for name, conf in (('alsa-null', 'pcm.!default { type null }\n'),
                   ('alsa-none', 'pcm.!default { type hw card 42 }\nctl.!default { type hw card 42 }\n')):
    os.makedirs(os.path.join(out, name), exist_ok=True)
    with open(os.path.join(out, name, '.asoundrc'), 'w') as f:
        f.write(conf)
