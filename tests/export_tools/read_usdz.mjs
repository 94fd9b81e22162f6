// Reads a USDZ (or USDA) file with TinyUSDZ and prints what it found as one JSON line: the
// meshes with their paths, counts and points, the materials, and the prim tree's display names.
// Exit code 0 when the file parsed.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

// The published module is built for browsers; it runs in Node once it does not take itself for
// Node (no filesystem fetch of its .wasm) and is handed the module bytes directly.
globalThis.window ??= globalThis;
process.type = 'renderer';
const require = createRequire(import.meta.url);
const dir = path.dirname(require.resolve('tinyusdz/package.json'));
const { default: init } = await import('tinyusdz/tinyusdz.js');
const native = await init({ wasmBinary: fs.readFileSync(path.join(dir, 'tinyusdz.wasm')) });

const file = process.argv[2];
const usd = new native.TinyUSDZLoaderNative();
if (!usd.loadFromBinary(new Uint8Array(fs.readFileSync(file)), file)) {
  console.log(JSON.stringify({ ok: false, error: String(usd.error()) }));
  process.exit(1);
}
const meshes = [];
for (let i = 0; i < usd.numMeshes(); i++) {
  const m = usd.getMesh(i);
  meshes.push({
    path: m.absPath,
    points: Array.from(m.points),
    faceVertexCounts: Array.from(m.faceVertexCounts),
    faceVertexIndices: Array.from(m.faceVertexIndices),
    materialId: m.materialId,
  });
}
const materials = [];
for (let i = 0; ; i++) {
  const m = usd.getMaterial(i);
  if (!m || m.diffuseColor === undefined) break;
  materials.push({ diffuseColor: m.diffuseColor, opacity: m.opacity, roughness: m.roughness, metallic: m.metallic });
  if (i > 10000) break;
}
const prims = [];
const walk = (node) => {
  prims.push({ path: node.absPath, displayName: node.displayName, type: node.nodeType });
  for (const c of node.children ?? []) walk(c);
};
walk(usd.getDefaultRootNode());
console.log(JSON.stringify({ ok: true, meshes, materials, prims }));
