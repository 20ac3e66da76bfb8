// SPDX-License-Identifier: LGPL-2.1-or-later
// The test extension: talks to brelvane as a single sign-on extension does, runs one fixed
// conversation, and reports everything it sees to the test through a second native host (the
// report host), since a headless browser offers a test no other way out of an extension.
'use strict';

const api = globalThis.browser ?? globalThis.chrome;
const HOST = 'org.korvanthel.brelvane';
const REPORT_HOST = 'org.korvanthel.test_report';

const report = api.runtime.connectNative(REPORT_HOST);
function say(event) {
  report.postMessage(Object.assign({extension: api.runtime.id}, event));
}

// One request per message received: the first answers the announcement, the next ones answer
// the previous reply. The account comes from the broker's list, as a real extension takes it.
let account = null;
const steps = [
  () => ({command: 'getAccounts'}),
  (answer) => {
    account = answer.message?.accounts?.[0] ?? null;
    return {command: 'acquirePrtSsoCookie', account, ssoUrl: 'https://sso.test/cookie'};
  },
  () => ({command: 'acquireTokenSilently', account,
          scopes: ['https://resource.test/.default', 7, 'openid']}),
  () => ({command: 'logout'}),
];

say({event: 'started'});
const port = api.runtime.connectNative(HOST);
let step = 0;
port.onMessage.addListener((message) => {
  say({event: 'message', message});
  if (step < steps.length) {
    port.postMessage(steps[step++](message));
    return;
  }
  // The conversation is over: the browser closes brelvane's input, and brelvane has to end.
  port.disconnect();
  say({event: 'closed'});
});
port.onDisconnect.addListener((closed) => {
  const error = closed.error?.message ?? api.runtime.lastError?.message ?? null;
  say({event: 'disconnect', error});
});
