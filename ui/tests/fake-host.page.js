// The fake native host, run in the page before any of its scripts (playwright's addInitScript).
// It installs what the real host injects: the script message handlers "velno" (application
// commands) and "velnoHost" (host commands), answering JSON text {"ok":true,"value":...} or
// {"ok":false,"error":...}, and the event registry window.__velnoEvents. Everything a test
// scripts or reads lives on window.__velnoFake, which fakeHost.ts drives through evaluate().
//
// Plain JavaScript on purpose: it is sent to the page as text, so nothing may be compiled in.
// Called as installVelnoFakeHost(config), config being JSON (see fakeHost.ts, FakeHostConfig).
function installVelnoFakeHost(config) {
  "use strict";
  const now = () => Date.now(); // the page's clock: page.clock moves it

  const state = {
    window: config.window || "main",
    platform: config.platform || "linux",
    maximized: Boolean(config.maximized),
    // Per command: a standing answer and a queue of one-time answers taken first.
    answers: new Map(Object.entries(config.answers || {})),
    queues: new Map(Object.entries(config.queues || {})),
    hostAnswers: new Map(Object.entries(config.hostAnswers || {})),
    updater: config.updater || { check: null, download: { events: [], error: null } },
    calls: [], // {channel, cmd, args, at, settledAt, outcome}
    held: [], // {id, channel, cmd, args, resolve, reject}
    nextHeld: 1,
    logs: { window: [], clipboard: [], opener: [], process: [] },
    listeners: new Map(),
  };

  const envelopeOk = (value) => JSON.stringify({ ok: true, value: value === undefined ? null : value });
  const envelopeErr = (error) => JSON.stringify({ ok: false, error });
  const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

  // An answer: {value} | {error} (a command's error value: payload object or plain text) |
  // {hostException: text} (the handler itself throws) | {held: true}; any of them with delayMs.
  function settle(entry, answer, resolve, reject) {
    const finish = () => {
      entry.settledAt = now();
      if (answer.hostException !== undefined) {
        entry.outcome = "exception";
        reject(new Error(String(answer.hostException)));
      } else if ("error" in answer) {
        entry.outcome = "error";
        resolve(envelopeErr(clone(answer.error)));
      } else {
        entry.outcome = "ok";
        resolve(envelopeOk(clone(answer.value)));
      }
    };
    if (answer.delayMs > 0) setTimeout(finish, answer.delayMs);
    else finish();
  }

  function answerFor(maps, cmd) {
    const queue = maps.queue.get(cmd);
    if (queue && queue.length > 0) return queue.shift();
    return maps.standing.get(cmd);
  }

  function respond(channel, cmd, args, answer) {
    const entry = { channel, cmd, args: clone(args), at: now(), settledAt: null, outcome: "pending" };
    state.calls.push(entry);
    return new Promise((resolve, reject) => {
      if (answer.held) {
        const id = state.nextHeld++;
        state.held.push({
          id,
          channel,
          cmd,
          args: entry.args,
          settle: (later) => settle(entry, later, resolve, reject),
        });
        entry.outcome = "held";
        return;
      }
      settle(entry, answer, resolve, reject);
    });
  }

  const appCommands = {
    postMessage(message) {
      const cmd = message && message.cmd;
      const args = message && message.args;
      const answer = answerFor({ queue: state.queues, standing: state.answers }, cmd);
      // What the command layer answers for a name it does not know.
      return respond("app", cmd, args, answer || { error: "unknown command " + cmd });
    },
  };

  // Host commands: the main window holds the grant (clipboard:write_text included), the popup
  // window none.
  const hostHandlers = {
    "window:minimize": (args) => logWindow("minimize", args),
    "window:toggle_maximize": (args) => {
      state.maximized = !state.maximized;
      return logWindow("toggle_maximize", args);
    },
    "window:close": (args) => logWindow("close", args),
    "window:start_dragging": (args) => logWindow("start_dragging", args),
    "window:start_resize_dragging": (args) => logWindow("start_resize_dragging", args),
    "window:is_maximized": () => ({ value: state.maximized }),
    "os:platform": () => ({ value: state.platform }),
    "opener:open_path": (args) => log("opener", { kind: "path", path: args && args.path }),
    "opener:open_url": (args) => log("opener", { kind: "url", url: args && args.url }),
    "clipboard:write_text": (args) => log("clipboard", { text: args && args.text }),
    "updater:check": () => {
      const check = state.updater.check;
      if (check && check.error !== undefined) return { error: check.error };
      return { value: check === undefined ? null : check };
    },
    "updater:download_and_install": () => runDownload(),
    "process:restart": (args) => log("process", { kind: "restart", args: clone(args) }),
    "process:exit": (args) => log("process", { kind: "exit", code: args && args.code }),
  };

  function log(which, record) {
    state.logs[which].push(Object.assign({ at: now() }, record));
    return { value: null };
  }
  function logWindow(op, args) {
    return log("window", { op, args: clone(args) });
  }

  // The scripted download: its events arrive one timer tick apart (eventIntervalMs, default 0),
  // then the answer: null, or the scripted error text.
  function runDownload() {
    const script = state.updater.download || { events: [] };
    const events = script.events || [];
    const interval = script.eventIntervalMs || 0;
    return new Promise((resolve) => {
      let i = 0;
      const step = () => {
        if (i < events.length) {
          deliver("host:updater-download", clone(events[i++]));
          setTimeout(step, interval);
          return;
        }
        resolve(script.error !== undefined && script.error !== null ? { error: script.error } : { value: null });
      };
      setTimeout(step, interval);
    });
  }

  const hostCommands = {
    postMessage(message) {
      const cmd = message && message.cmd;
      const args = message && message.args;
      const scripted = answerFor({ queue: new Map(), standing: state.hostAnswers }, cmd);
      if (!(cmd in hostHandlers)) return respond("host", cmd, args, { error: "unknown host command " + cmd });
      if (state.window !== "main") {
        return respond("host", cmd, args, { error: "host command " + cmd + " is not allowed in this window" });
      }
      if (scripted) return respond("host", cmd, args, scripted);
      const produced = hostHandlers[cmd](args);
      if (produced && typeof produced.then === "function") {
        const entry = { channel: "host", cmd, args: clone(args), at: now(), settledAt: null, outcome: "pending" };
        state.calls.push(entry);
        return produced.then((answer) => new Promise((resolve, reject) => settle(entry, answer, resolve, reject)));
      }
      return respond("host", cmd, args, produced);
    },
  };

  function listen(name, callback) {
    let set = state.listeners.get(name);
    if (!set) {
      set = new Set();
      state.listeners.set(name, set);
    }
    const entry = (payload) => callback(payload);
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }
  function deliver(name, payload) {
    const set = state.listeners.get(name);
    if (!set) return 0;
    let delivered = 0;
    for (const callback of [...set]) {
      try {
        callback(payload);
        delivered++;
      } catch (error) {
        console.error(error);
      }
    }
    return delivered;
  }

  Object.defineProperty(window, "webkit", {
    value: Object.freeze({ messageHandlers: Object.freeze({ velno: appCommands, velnoHost: hostCommands }) }),
  });
  Object.defineProperty(window, "__velnoEvents", { value: Object.freeze({ listen }) });

  // The test's side. Not part of the host's surface.
  Object.defineProperty(window, "__velnoFake", {
    value: {
      state,
      setAnswer(cmd, answer) {
        state.answers.set(cmd, answer);
      },
      queueAnswer(cmd, answer) {
        const queue = state.queues.get(cmd) || [];
        queue.push(answer);
        state.queues.set(cmd, queue);
      },
      setHostAnswer(cmd, answer) {
        if (answer === null) state.hostAnswers.delete(cmd);
        else state.hostAnswers.set(cmd, answer);
      },
      setPlatform(platform) {
        state.platform = platform;
      },
      setMaximized(maximized) {
        state.maximized = maximized;
      },
      setUpdater(updater) {
        state.updater = updater;
      },
      heldCalls() {
        return state.held.map((h) => ({ id: h.id, channel: h.channel, cmd: h.cmd, args: h.args }));
      },
      // Settles the oldest held call of cmd (or the one with `id`); answers false when none.
      release(cmd, answer, id) {
        const index = state.held.findIndex((h) => (id === undefined ? h.cmd === cmd : h.id === id));
        if (index < 0) return false;
        const [held] = state.held.splice(index, 1);
        held.settle(answer);
        return true;
      },
      emit(name, payload) {
        return deliver(name, clone(payload));
      },
      listenerCount(name) {
        const set = state.listeners.get(name);
        return set ? set.size : 0;
      },
      calls() {
        return clone(state.calls);
      },
      logs() {
        return clone(state.logs);
      },
    },
  });
}
