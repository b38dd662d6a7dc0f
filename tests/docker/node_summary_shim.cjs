// Test-image only: Debian's Node test runner has no final 'test:summary'
// event. This adds one to the stream that run() returns, with the fields the
// verification script reads (file absent, success, counts.passed), emitted
// once the stream has ended.
'use strict';
const test = require('node:test');
const original = test.run;
test.run = function run(options) {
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
