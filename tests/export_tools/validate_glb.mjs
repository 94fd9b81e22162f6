// Validates a GLB file with the Khronos glTF validator and prints its report as one JSON line:
// {"errors":N,"warnings":N,"infos":N,"messages":[...]}. Exit code 0 when the report has no errors.
import fs from 'node:fs';
import validator from 'gltf-validator';

const path = process.argv[2];
const bytes = new Uint8Array(fs.readFileSync(path));
try {
  const report = await validator.validateBytes(bytes, { uri: path, maxIssues: 100 });
  const issues = report.issues;
  console.log(JSON.stringify({
    errors: issues.numErrors,
    warnings: issues.numWarnings,
    infos: issues.numInfos,
    messages: issues.messages.map((m) => `${m.severity} ${m.code} ${m.pointer ?? ''} ${m.message}`),
  }));
  process.exit(issues.numErrors === 0 ? 0 : 1);
} catch (e) {
  console.log(JSON.stringify({ errors: -1, messages: [String(e)] }));
  process.exit(1);
}
