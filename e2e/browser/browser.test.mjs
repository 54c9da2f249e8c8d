// Both browser hosts driven by a real Chromium (the tests are in lib/hosts_suite.mjs).
//
// Whether the main application runs decides how the hosts answer, so the suite starts stand-ins
// of it itself. Under CTest the "main_app" lock keeps the other tests' stand-ins away: a process
// of that name seen here is not the suite's (on a developer's Mac, the application itself), and
// the suite is skipped with a message saying so rather than failed.
import {test} from 'node:test';

import * as h from './lib/harness.mjs';

const foreign = await h.foreignMainAppReason();
if (foreign) {
  test('Chromium and the browser hosts', {skip: foreign}, () => {});
} else {
  await import('./lib/hosts_suite.mjs');
}
