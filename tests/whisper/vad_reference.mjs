// Speech probabilities of silero_vad_v6.onnx under ONNX Runtime, one per
// 512-sample window, printed as a JSON array. Used to check the native network.
//
//   node vad_reference.mjs MODEL.onnx AUDIO.f32 [NODE_DEPS_DIR]
//
// AUDIO.f32 holds 16 kHz mono samples as little-endian float32. The audio is
// padded with zeros to a whole number of windows plus at least one sample;
// each call sees the last 64 samples of the previous window, then 512 new
// ones, and the recurrent state is carried from call to call.
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const [modelPath, audioPath, depsArg] = process.argv.slice(2);
if (!modelPath || !audioPath) {
  console.error('usage: node vad_reference.mjs MODEL.onnx AUDIO.f32 [NODE_DEPS_DIR]');
  process.exit(2);
}
const here = path.dirname(fileURLToPath(import.meta.url));
const deps = depsArg ?? path.join(here, '..', '..', '.deps', 'node');
const ort = createRequire(path.join(deps, 'package.json'))('onnxruntime-node');

const bytes = readFileSync(audioPath);
const audio = new Float32Array(bytes.buffer, bytes.byteOffset, Math.floor(bytes.length / 4));
const WINDOW = 512, CONTEXT = 64;
const windows = Math.floor(audio.length / WINDOW) + 1;
const padded = new Float32Array(windows * WINDOW);
padded.set(audio);

const session = await ort.InferenceSession.create(modelPath, {
  executionProviders: ['cpu'], intraOpNumThreads: 1, interOpNumThreads: 1,
});
const sr = new ort.Tensor('int64', BigInt64Array.from([16000n]), []);
let state = new ort.Tensor('float32', new Float32Array(2 * 128), [2, 1, 128]);
const probs = [];
for (let w = 0; w < windows; ++w) {
  const input = new Float32Array(CONTEXT + WINDOW);
  if (w > 0) input.set(padded.subarray(w * WINDOW - CONTEXT, w * WINDOW), 0);
  input.set(padded.subarray(w * WINDOW, (w + 1) * WINDOW), CONTEXT);
  const out = await session.run({
    input: new ort.Tensor('float32', input, [1, CONTEXT + WINDOW]), state, sr,
  });
  probs.push(out.output.data[0]);
  state = out.stateN;
}
process.stdout.write(JSON.stringify(probs) + '\n');
