// Helpers the Playwright driver calls through page.evaluate. Everything goes through the
// extension's own chrome.runtime, exactly as the real extension talks to its host.
'use strict';

// One request through chrome.runtime.sendNativeMessage: the browser starts the host, sends the
// request, takes the first reply and then closes the pipe. Resolves to {reply} or {error}.
window.sendOnce = (host, message) =>
  chrome.runtime.sendNativeMessage(host, message).then(
    (reply) => ({reply}),
    (error) => ({error: String(error && error.message || error)}));

// Long-lived ports, kept by number so that several calls of page.evaluate can share one.
const ports = new Map();
let nextPort = 1;

window.openPort = (host) => {
  const id = nextPort++;
  const record = {port: chrome.runtime.connectNative(host), messages: [], disconnected: null,
                  waiters: []};
  record.port.onMessage.addListener((message) => {
    record.messages.push(message);
    wake(record);
  });
  record.port.onDisconnect.addListener(() => {
    const error = chrome.runtime.lastError;
    record.disconnected = {error: error ? String(error.message) : null};
    wake(record);
  });
  ports.set(id, record);
  return id;
};

function wake(record) {
  const waiters = record.waiters;
  record.waiters = [];
  for (const w of waiters) w();
}

// Returns null when sent, or the browser's error text (a port whose host has gone throws).
window.postToPort = (id, message) => {
  try {
    ports.get(id).port.postMessage(message);
    return null;
  } catch (error) {
    return String(error && error.message || error);
  }
};

// Waits until the port has received `count` messages in all (or was disconnected, or the time
// is up) and returns everything seen so far.
window.waitForMessages = (id, count, timeoutMs) => {
  const record = ports.get(id);
  return new Promise((resolve) => {
    const done = () => resolve({messages: record.messages.slice(),
                                disconnected: record.disconnected});
    const timer = setTimeout(done, timeoutMs);
    const check = () => {
      if (record.messages.length >= count || record.disconnected) {
        clearTimeout(timer);
        done();
      } else {
        record.waiters.push(check);
      }
    };
    check();
  });
};

window.waitForDisconnect = (id, timeoutMs) => {
  const record = ports.get(id);
  return new Promise((resolve) => {
    const done = () => resolve({messages: record.messages.slice(),
                                disconnected: record.disconnected});
    const timer = setTimeout(done, timeoutMs);
    const check = () => {
      if (record.disconnected) {
        clearTimeout(timer);
        done();
      } else {
        record.waiters.push(check);
      }
    };
    check();
  });
};

window.closePort = (id) => {
  const record = ports.get(id);
  record.port.disconnect();
  ports.delete(id);
};
