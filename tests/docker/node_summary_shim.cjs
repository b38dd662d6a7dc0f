// Test-image only: Debian's Node 18 test runner differs from the Node the
// verification profile names in two ways that this shim, loaded into every
// node process of the image, evens out:
// - run() without files takes the script's own arguments as the files to
//   test (so it would run the runner script itself); here it finds the test
//   files under the working folder by Node's default patterns instead;
// - it has no final 'test:summary' event; here one is emitted when the stream
//   ends, with the fields the verification script reads.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');

const testName = /^(?:.*[._-]test|test-.*|test)\.[cm]?js$/;
function findTests(dir, inTestFolder, found) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    if (entry.name === 'node_modules' || entry.name.startsWith('.')) continue;
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      findTests(full, inTestFolder || entry.name === 'test', found);
    } else if (entry.isFile() && (testName.test(entry.name) ||
               (inTestFolder && /\.[cm]?js$/.test(entry.name)))) {
      found.push(full);
    }
  }
  return found;
}

const original = test.run;
test.run = function run(options = {}) {
  if (!options.files) options = { ...options, files: findTests(process.cwd(), false, []).sort() };
  const stream = original.call(this, options);
  const counts = { passed: 0, failed: 0, skipped: 0 };
  stream.on('test:pass', (data) => {
    if (data.skip || data.todo) counts.skipped++;
    else counts.passed++;
  });
  stream.on('test:fail', () => { counts.failed++; });
  let sent = false;
  const finish = () => {
    if (sent) return;
    sent = true;
    stream.emit('test:summary', { success: counts.failed === 0, counts, file: undefined });
  };
  stream.on('end', finish);
  stream.on('close', finish);
  return stream;
};
