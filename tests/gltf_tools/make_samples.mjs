// Writes glTF sample files with glTF Transform into the folder given as the only argument, for the
// importer's tests through the binary:
//   interleaved.glb  one box mesh placed by two nodes under a scaled parent, a tetrahedron placed
//                    once, a textured material (embedded PNG, KHR_texture_transform) and a plain one;
//                    vertex attributes interleaved in one buffer view
//   separate.glb     the same scene, one buffer view per attribute
//   embedded.gltf    the same scene as JSON with its buffer and image as base64 data URIs
//   external.gltf    the same scene as JSON beside external.bin and texture.png (not supplied)
//   sparse.glb       a tetrahedron whose positions are a sparse accessor over implicit zeros
//   quantized.glb    the tetrahedron quantized (KHR_mesh_quantization, a required extension)
//   far_prisms.glb   a 16-sided prism (radius 5, height 3, every face with corners of its own, as
//                    flat-shaded exports have them) under four nodes moved 0, 2e6, 2.5e6 and 4e6
//                    along +X, each node with a mesh of its own over the same accessors
//   offset_corner.glb the unit cube under a node moved 3 along +Z, one top triangle taking its
//                    corner (1, 1, 1) from a copy 1.5e-6 further along +X
//   thin_plate.glb   a 1 × 1 m plate 0.05 mm thick written at x = 100 to 101, under a node that
//                    moves it back to the origin
// Prints one JSON line naming the files written.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { Document, NodeIO, VertexLayout } from '@gltf-transform/core';
import { KHRTextureTransform, KHRMeshQuantization } from '@gltf-transform/extensions';
import { quantize } from '@gltf-transform/functions';

const out = process.argv[2];
fs.mkdirSync(out, { recursive: true });

/// A 2 × 2 RGBA PNG, made here so the sample carries a real image.
function png() {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const c = Buffer.alloc(4);
    c.writeUInt32BE(crc(td));
    return Buffer.concat([len, td, c]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(2, 0);
  ihdr.writeUInt32BE(2, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  const raw = Buffer.from([0, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255, 255]);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// A unit cube from (0, 0, 0) to (1, 1, 1): 8 corners, 12 outward triangles.
const cubePositions = new Float32Array([0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1]);
const cubeUvs = new Float32Array([0, 0, 1, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 0, 0, 0]);
const cubeIndices = new Uint16Array([
  0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4, 1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7,
]);
// A tetrahedron with corners at the origin and on the three axes.
const tetPositions = new Float32Array([0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1]);
const tetIndices = new Uint32Array([0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2]);

function scene(doc) {
  const buffer = doc.createBuffer('data');
  const accessor = (array, type) => doc.createAccessor().setArray(array).setType(type).setBuffer(buffer);

  const texture = doc.createTexture('checker').setImage(png()).setMimeType('image/png').setURI('texture.png');
  const painted = doc.createMaterial('Painted').setBaseColorFactor([1, 1, 1, 1]).setBaseColorTexture(texture);
  const transform = doc.createExtension(KHRTextureTransform).createTransform().setScale([2, 2]);
  painted.getBaseColorTextureInfo().setExtension('KHR_texture_transform', transform);
  // Linear factors whose sRGB encodings are the bytes 204, 102 and 51.
  const plain = doc.createMaterial('Plain').setBaseColorFactor([0.6038273, 0.1328683, 0.0331048, 1]);

  const cube = doc.createMesh('Cube').addPrimitive(
    doc
      .createPrimitive()
      .setAttribute('POSITION', accessor(cubePositions, 'VEC3'))
      .setAttribute('TEXCOORD_0', accessor(cubeUvs, 'VEC2'))
      .setIndices(accessor(cubeIndices, 'SCALAR'))
      .setMaterial(painted),
  );
  const tet = doc.createMesh('Tet').addPrimitive(
    doc
      .createPrimitive()
      .setAttribute('POSITION', accessor(tetPositions, 'VEC3'))
      .setIndices(accessor(tetIndices, 'SCALAR'))
      .setMaterial(plain),
  );

  // The rig doubles everything below it; the right cube is turned a quarter about +Y.
  const left = doc.createNode('Left').setMesh(cube);
  const right = doc.createNode('Right').setMesh(cube).setTranslation([3, 0, 0]).setRotation([0, Math.SQRT1_2, 0, Math.SQRT1_2]);
  const rig = doc.createNode('Rig').setScale([2, 2, 2]).addChild(left).addChild(right);
  const tip = doc.createNode('Tip').setMesh(tet).setTranslation([0, 5, 0]);
  doc.createScene('Scene').addChild(rig).addChild(tip);
  return doc;
}

function tetOnly(doc, sparse) {
  const buffer = doc.createBuffer('data');
  const positions = doc.createAccessor().setArray(tetPositions).setType('VEC3').setBuffer(buffer).setSparse(sparse);
  const indices = doc.createAccessor().setArray(tetIndices).setType('SCALAR').setBuffer(buffer);
  const tet = doc.createMesh('Tet').addPrimitive(doc.createPrimitive().setAttribute('POSITION', positions).setIndices(indices));
  doc.createScene().addChild(doc.createNode('Tip').setMesh(tet).setTranslation([0, 5, 0]));
  return doc;
}

// The prism about +Y (the file's up): each side two triangles over four corners of its own, each
// cap a fan over sixteen corners of its own.
function prism() {
  const sides = 16, radius = 5, height = 3;
  const ring = (k, y) => [radius * Math.cos((2 * Math.PI * k) / sides), y, -radius * Math.sin((2 * Math.PI * k) / sides)];
  const positions = [], indices = [];
  for (let k = 0; k < sides; k++) {
    const base = positions.length / 3;
    positions.push(...ring(k, 0), ...ring(k + 1, 0), ...ring(k + 1, height), ...ring(k, height));
    indices.push(base, base + 1, base + 2, base, base + 2, base + 3);
  }
  for (const [y, outward] of [[0, false], [height, true]]) {
    const base = positions.length / 3;
    for (let k = 0; k < sides; k++) positions.push(...ring(k, y));
    for (let k = 1; k + 1 < sides; k++) {
      if (outward) indices.push(base, base + k, base + k + 1);
      else indices.push(base, base + k + 1, base + k);
    }
  }
  return { positions: new Float32Array(positions), indices: new Uint16Array(indices) };
}

function farPrisms(doc) {
  const buffer = doc.createBuffer('data');
  const { positions, indices } = prism();
  const pos = doc.createAccessor().setArray(positions).setType('VEC3').setBuffer(buffer);
  const idx = doc.createAccessor().setArray(indices).setType('SCALAR').setBuffer(buffer);
  const scene = doc.createScene('Scene');
  for (const [name, x] of [['At0', 0], ['At2e6', 2e6], ['At2.5e6', 2.5e6], ['At4e6', 4e6]]) {
    const mesh = doc.createMesh(name).addPrimitive(doc.createPrimitive().setAttribute('POSITION', pos).setIndices(idx));
    scene.addChild(doc.createNode(name).setMesh(mesh).setTranslation([x, 0, 0]));
  }
  return doc;
}

// One mesh under one node moved by `translation`.
function placedMesh(doc, name, positions, indices, translation) {
  const buffer = doc.createBuffer('data');
  const pos = doc.createAccessor().setArray(positions).setType('VEC3').setBuffer(buffer);
  const idx = doc.createAccessor().setArray(indices).setType('SCALAR').setBuffer(buffer);
  const mesh = doc.createMesh(name).addPrimitive(doc.createPrimitive().setAttribute('POSITION', pos).setIndices(idx));
  doc.createScene('Scene').addChild(doc.createNode(name).setMesh(mesh).setTranslation(translation));
  return doc;
}

function offsetCorner(doc) {
  const positions = new Float32Array([...cubePositions, 1 + 1.5e-6, 1, 1]);
  // The second top triangle (4, 6, 7) reads corner 6 from its copy, 8.
  const indices = Uint16Array.from(cubeIndices, (v, i) => (i === 10 ? 8 : v));
  return placedMesh(doc, 'OffsetCorner', positions, indices, [0, 0, 3]);
}

function thinPlate(doc) {
  const t = 5e-5;
  const positions = new Float32Array([
    100, 0, 0, 101, 0, 0, 101, t, 0, 100, t, 0, 100, 0, 1, 101, 0, 1, 101, t, 1, 100, t, 1,
  ]);
  return placedMesh(doc, 'ThinPlate', positions, cubeIndices, [-100, 0, 0]);
}

const io = new NodeIO().registerExtensions([KHRTextureTransform, KHRMeshQuantization]);
const written = [];
const save = (name, bytes) => {
  fs.writeFileSync(path.join(out, name), bytes);
  written.push(name);
};

save('interleaved.glb', await io.setVertexLayout(VertexLayout.INTERLEAVED).writeBinary(scene(new Document())));
save('separate.glb', await io.setVertexLayout(VertexLayout.SEPARATE).writeBinary(scene(new Document())));

io.setVertexLayout(VertexLayout.INTERLEAVED);
{
  const { json, resources } = await io.writeJSON(scene(new Document()));
  const dataUri = (uri, mime) => `data:${mime};base64,${Buffer.from(resources[uri]).toString('base64')}`;
  const embedded = structuredClone(json);
  for (const b of embedded.buffers) b.uri = dataUri(b.uri, 'application/octet-stream');
  for (const i of embedded.images) i.uri = dataUri(i.uri, 'image/png');
  save('embedded.gltf', JSON.stringify(embedded));
  for (const b of json.buffers) b.uri = 'external.bin';
  save('external.gltf', JSON.stringify(json));
}

save('sparse.glb', await io.writeBinary(tetOnly(new Document(), true)));
{
  const doc = tetOnly(new Document(), false);
  await doc.transform(quantize());
  save('quantized.glb', await io.writeBinary(doc));
}
save('far_prisms.glb', await io.writeBinary(farPrisms(new Document())));
save('offset_corner.glb', await io.writeBinary(offsetCorner(new Document())));
save('thin_plate.glb', await io.writeBinary(thinPlate(new Document())));
console.log(JSON.stringify({ written }));
