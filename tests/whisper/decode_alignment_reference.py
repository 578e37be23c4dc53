#!/usr/bin/python3
# Word-timing reference in numpy: alignment scores -> jump times, for the
# cross-check in decode_words_test. Usage: SCORES.f32 HEADS ROWS FRAMES NUM_FRAMES SOT_LEN
import sys

import numpy as np

path, heads, rows, frames, num_frames, sot_len = sys.argv[1], *map(int, sys.argv[2:])
scores = np.fromfile(path, dtype="<f4").astype(np.float64).reshape(heads, rows, frames)
T = num_frames // 2
w = scores[:, :, :T]
w = np.exp(w - w.max(axis=-1, keepdims=True))
w = w / w.sum(axis=-1, keepdims=True)
mean = w.mean(axis=1, keepdims=True)
std = w.std(axis=1, keepdims=True)
w = (w - mean) / std
# Median of 7 along frames, mirrored at the edges without repeating them.
padded = np.pad(w, ((0, 0), (0, 0), (3, 3)), mode="reflect")
windows = np.stack([padded[:, :, k:k + T] for k in range(7)], axis=-1)
w = np.median(windows, axis=-1)
m = w.mean(axis=0)[sot_len:rows - 1]  # notimestamps row .. last text row
x = -m
N, M = x.shape
cost = np.full((N + 1, M + 1), np.inf)
trace = np.full((N + 1, M + 1), -1)
cost[0, 0] = 0
for j in range(1, M + 1):
    for i in range(1, N + 1):
        c0, c1, c2 = cost[i - 1, j - 1], cost[i - 1, j], cost[i, j - 1]
        if c0 < c1 and c0 < c2:
            c, t = c0, 0
        elif c1 < c0 and c1 < c2:
            c, t = c1, 1
        else:
            c, t = c2, 2
        cost[i, j] = x[i - 1, j - 1] + c
        trace[i, j] = t
trace[0, :] = 2
trace[:, 0] = 1
i, j, path = N, M, []
while i > 0 or j > 0:
    path.append((i - 1, j - 1))
    t = trace[i, j]
    if t == 0:
        i, j = i - 1, j - 1
    elif t == 1:
        i -= 1
    else:
        j -= 1
path.reverse()
text = np.array([p[0] for p in path])
time = np.array([p[1] for p in path])
jumps = np.concatenate([[True], np.diff(text) != 0])
print(" ".join(f"{v:.2f}" for v in time[jumps] / 50))
