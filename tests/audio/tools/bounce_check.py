#!/usr/bin/python3
"""Onset and pitch of a 16-bit WAV bounce, per time window.

usage: bounce_check.py FILE START END [START END ...]
Prints a JSON list, one object per window: "onset" (seconds of the first sample above a tenth of
the file's peak, -1 if none) and "frequency" (the strongest spectral peak in Hz).
"""
import json
import sys
import wave

import numpy as np


def main():
    path = sys.argv[1]
    bounds = [float(v) for v in sys.argv[2:]]
    with wave.open(path, "rb") as w:
        rate = w.getframerate()
        channels = w.getnchannels()
        if w.getsampwidth() != 2:
            raise SystemExit("expects 16-bit PCM")
        frames = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    mono = frames.reshape(-1, channels).astype(np.float64).mean(axis=1) / 32768.0
    threshold = 0.1 * np.abs(mono).max()
    result = []
    for start, end in zip(bounds[0::2], bounds[1::2]):
        x = mono[int(start * rate):int(end * rate)]
        loud = np.nonzero(np.abs(x) > threshold)[0]
        onset = start + loud[0] / rate if len(loud) else -1.0
        size = 8 * len(x)
        spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x)), size))
        k = int(np.argmax(spectrum[1:-1])) + 1
        a, b, c = spectrum[k - 1], spectrum[k], spectrum[k + 1]
        shift = 0.5 * (a - c) / (a - 2 * b + c) if (a - 2 * b + c) != 0 else 0.0
        result.append({"onset": onset, "frequency": (k + shift) * rate / size})
    print(json.dumps(result))


if __name__ == "__main__":
    main()
