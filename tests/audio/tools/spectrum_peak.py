"""Prints the frequency of the strongest spectral peak of each raw float32 mono file, one per line.

Usage: /usr/bin/python3 spectrum_peak.py RATE FILE...
Hann window and parabolic interpolation of the log magnitude around the peak bin.
"""
import sys

import numpy as np


def peak(path, rate):
    samples = np.fromfile(path, dtype="<f4").astype(np.float64)
    window = np.hanning(len(samples))
    magnitude = np.abs(np.fft.rfft(samples * window)) + 1e-300
    k = int(np.argmax(magnitude[1:-1])) + 1
    a, b, c = np.log(magnitude[k - 1 : k + 2])
    offset = 0.5 * (a - c) / (a - 2 * b + c)
    return (k + offset) * rate / len(samples)


def main():
    rate = float(sys.argv[1])
    for path in sys.argv[2:]:
        print(f"{peak(path, rate):.4f}")


if __name__ == "__main__":
    main()
