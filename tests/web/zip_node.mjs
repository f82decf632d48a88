// Answers questions about the page's ZIP writer (web/page/zip.js) and CRC-32 (web/page/crc32.js) in
// node, for zip_test.py: a JSON list of questions on standard input, a JSON list of answers out.
//   {"layout": [{name, size, crc}, ...], "when": [year, month, day, hour, minute, second]}
//       → {"heads": [hex, ...], "tail": hex, "size": n}
//   {"names": [[part, ...] or null, ...]}  → {"names": [...]} or {"index": i, "why": text}
//   {"crc": base64}                        → {"crc": n}, the bytes read as a Blob
import { readFileSync } from 'node:fs';

// A module of the page, imported from its text: the page's modules are ES modules in files named .js,
// which node would read as CommonJS.
const load = (name) => import(`data:text/javascript;base64,${readFileSync(
  new URL(`../../web/page/${name}`, import.meta.url)).toString('base64')}`);
const { zipNames, zipLayout } = await load('zip.js');
const { crc32OfBlob } = await load('crc32.js');

const hex = (bytes) => Buffer.from(bytes).toString('hex');
const answers = [];
for (const question of JSON.parse(readFileSync(0, 'utf8'))) {
  if (question.layout !== undefined) {
    const [year, month, day, hour, minute, second] = question.when;
    const { heads, tail, size } = zipLayout(question.layout, new Date(year, month - 1, day, hour, minute, second));
    answers.push({ heads: heads.map(hex), tail: hex(tail), size });
  } else if (question.names !== undefined) {
    answers.push(zipNames(question.names));
  } else {
    answers.push({ crc: await crc32OfBlob(new Blob([Buffer.from(question.crc, 'base64')]), () => {}, () => false) });
  }
}
process.stdout.write(JSON.stringify(answers));
