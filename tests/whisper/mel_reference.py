#!/usr/bin/python3
"""Log-mel features of a raw float32 file, computed with numpy alone.

usage: mel_reference.py IN.f32 N_MELS OUT.f32
Writes [n_mels x frames] float32, row-major.
"""
import sys

import numpy as np


def slaney_mel_filters(n_mels, sr=16000, n_fft=400):
    f_sp = 200.0 / 3
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = np.log(6.4) / 27.0

    def hz_to_mel(f):
        return f / f_sp if f < min_log_hz else min_log_mel + np.log(f / min_log_hz) / logstep

    def mel_to_hz(m):
        m = np.asarray(m, dtype=np.float64)
        return np.where(m >= min_log_mel, min_log_hz * np.exp(logstep * (m - min_log_mel)), f_sp * m)

    fftfreqs = np.fft.rfftfreq(n_fft, 1.0 / sr)
    mel_f = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(sr / 2.0), n_mels + 2))
    fdiff = np.diff(mel_f)
    ramps = mel_f[:, None] - fftfreqs[None, :]
    weights = np.zeros((n_mels, len(fftfreqs)))
    for i in range(n_mels):
        lower = -ramps[i] / fdiff[i]
        upper = ramps[i + 2] / fdiff[i + 1]
        weights[i] = np.maximum(0, np.minimum(lower, upper))
    weights *= (2.0 / (mel_f[2:n_mels + 2] - mel_f[:n_mels]))[:, None]
    return weights.astype(np.float32)


def log_mel(audio, n_mels):
    n_fft, hop = 400, 160
    x = np.pad(audio.astype(np.float32), (0, hop))
    x = np.pad(x, (n_fft // 2, n_fft // 2), mode="reflect")
    n_frames = 1 + (len(x) - n_fft) // hop
    frames = np.stack([x[i * hop:i * hop + n_fft] for i in range(n_frames)])
    window = np.hanning(n_fft + 1)[:-1].astype(np.float32)
    stft = np.fft.rfft((frames * window).astype(np.float64), axis=-1).astype(np.complex64)
    power = (np.abs(stft) ** 2)[:-1].T.astype(np.float32)   # [201 x frames], last frame dropped
    mel = slaney_mel_filters(n_mels) @ power
    log_spec = np.log10(np.clip(mel, 1e-10, None))
    log_spec = np.maximum(log_spec, log_spec.max() - 8.0)
    return ((log_spec + 4.0) / 4.0).astype(np.float32)


def main():
    audio = np.fromfile(sys.argv[1], dtype="<f4")
    out = log_mel(audio, int(sys.argv[2]))
    out.astype("<f4").tofile(sys.argv[3])


if __name__ == "__main__":
    main()
