// Times earcut on the rings the tessellation benchmark wrote (one face: outer ring, then holes),
// so both triangulators run on the same input in one `make bench`.
import { readFileSync } from 'node:fs';
import earcut from 'earcut';

const [, , file] = process.argv;
const face = JSON.parse(readFileSync(file, 'utf8'));
const coords = [];
const holeStarts = [];
for (const [u, v] of face.outer) coords.push(u, v);
for (const hole of face.holes) {
  holeStarts.push(coords.length / 2);
  for (const [u, v] of hole) coords.push(u, v);
}

let triangles = 0;
const runs = [];
for (let i = 0; i < 25; ++i) {
  const t0 = process.hrtime.bigint();
  triangles = earcut(coords, holeStarts, 2).length / 3;
  runs.push(Number(process.hrtime.bigint() - t0) / 1e6);
}
runs.sort((a, b) => a - b);
const median = runs[Math.floor(runs.length / 2)];
console.log(`earcut ${face.holes.length} holes, ${coords.length / 2} vertices: ${median.toFixed(2)} ms ` +
            `(median of ${runs.length}), ${triangles} triangles`);
