// The official MCP TypeScript SDK drives `ostrel-cli mcp` over standard streams: the tool list and
// the resources, every tool's main path and its error classes, a Render Video followed with
// progress, confinement to the roots, and the bridge tools relayed to `ostrel-cli serve --port`.
// Before it, the subcommand is run bare: how it starts and ends, and a faulty input line.
//
// Usage: node sdk_client.cjs <ostrel-cli> <folder of a sample PNG>; NODE_PATH names the folder
// that holds @modelcontextprotocol/sdk.

'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');
function sdk(name) {
  try {
    return require(`@modelcontextprotocol/sdk/${name}`);
  } catch (e) {
    console.log(`FAIL the MCP SDK is not in NODE_PATH (${process.env.NODE_PATH || 'unset'}); ` +
                `tools/deps --tests installs it: ${e.message.split('\n')[0]}`);
    process.exit(1);
  }
}
const { Client } = sdk('client/index.js');
const { StdioClientTransport } = sdk('client/stdio.js');

const [cli, sampleDir] = process.argv.slice(2);
let passed = 0;
let failed = 0;

async function check(name, fn) {
  try {
    await fn();
    passed++;
  } catch (e) {
    failed++;
    console.log(`FAIL ${name}: ${e && e.stack ? e.stack : e}`);
  }
}

function text(result) {
  return result.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');
}
function json(result) {
  assert.equal(result.isError, false, text(result));
  return JSON.parse(text(result));
}
function refused(result, start) {
  assert.equal(result.isError, true, `expected an error result, got ${text(result)}`);
  assert.ok(text(result).startsWith(start), `"${text(result)}" does not start with "${start}"`);
}
async function rpcError(promise, code, message) {
  await assert.rejects(promise, (e) => {
    assert.equal(e.code, code, e.message);
    if (message) assert.ok(e.message.includes(message), e.message);
    return true;
  });
}

async function connect(args) {
  const transport = new StdioClientTransport({ command: cli, args, stderr: 'pipe' });
  const client = new Client({ name: 'ostrel-sdk-test', version: '1.0.0' });
  await client.connect(transport);
  // Every message as it arrived, and as it was sent, in order.
  client.received = [];
  const deliver = transport.onmessage;
  transport.onmessage = (message, extra) => {
    client.received.push(message);
    deliver(message, extra);
  };
  client.sent = [];
  const send = transport.send.bind(transport);
  transport.send = (message, options) => {
    client.sent.push(message);
    return send(message, options);
  };
  return client;
}

const EXPECTED_TOOLS = [
  'command_batch', 'command_list', 'command_run', 'control_call', 'doc_close', 'doc_export',
  'doc_export_data_sets', 'doc_export_layers', 'doc_import_data_sets', 'doc_inspect', 'doc_new', 'doc_open',
  'doc_place', 'doc_render_preview', 'doc_save', 'doc_select', 'jobs_cancel', 'jobs_list', 'render_preview',
  'session_list', 'ui_inspect', 'ui_menu_invoke', 'ui_pointer', 'ui_screenshot', 'ui_set',
];

// A classic little-endian TIFF of 8-bit grey pages, each [width, height, value] one uncompressed
// strip of that value.
function greyPagesTiff(pages) {
  const entry = 2 + 8 * 12 + 4;
  let data = 8 + pages.length * entry;
  const head = Buffer.alloc(data);
  head.write('II*\0', 0, 'latin1');
  head.writeUInt32LE(8, 4);
  const strips = [];
  pages.forEach(([w, h, value], k) => {
    const at = 8 + k * entry;
    const tags = [[256, 3, w], [257, 3, h], [258, 3, 8], [259, 3, 1], [262, 3, 1], [273, 4, data], [278, 3, h],
      [279, 4, w * h]];
    head.writeUInt16LE(tags.length, at);
    tags.forEach(([tag, type, v], i) => {
      const e = at + 2 + 12 * i;
      head.writeUInt16LE(tag, e);
      head.writeUInt16LE(type, e + 2);
      head.writeUInt32LE(1, e + 4);
      if (type === 3) head.writeUInt16LE(v, e + 8); else head.writeUInt32LE(v, e + 8);
    });
    head.writeUInt32LE(k + 1 < pages.length ? at + entry : 0, at + 2 + 12 * tags.length);
    strips.push(Buffer.alloc(w * h, value));
    data += w * h;
  });
  return Buffer.concat([head, ...strips]);
}

// A workspace with a sample file, a link out of it, a FIFO and a document outside it.
function workspace() {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrel-mcp-'));
  const root = path.join(base, 'root');
  const outside = path.join(base, 'outside');
  fs.mkdirSync(root);
  fs.mkdirSync(outside);
  const sample = fs.readdirSync(sampleDir).find((f) => f.endsWith('.png') && !f.startsWith('bad'));
  fs.copyFileSync(path.join(sampleDir, sample), path.join(root, 'sample.png'));
  fs.writeFileSync(path.join(outside, 'secret.png'), 'secret');
  fs.symlinkSync(path.join(outside, 'secret.png'), path.join(root, 'link.png'));
  fs.symlinkSync(outside, path.join(root, 'linkdir'));
  execFileSync('mkfifo', [path.join(root, 'fifo.png')]);
  fs.writeFileSync(path.join(root, 'sets.csv'), 'name,title\nAlice,Hello\n');
  fs.writeFileSync(path.join(root, 'im3.tif'), greyPagesTiff([[40, 30, 20], [60, 20, 120], [500, 300, 230]]));
  return { base, root, outside };
}

async function headless(ws) {
  const client = await connect(['mcp', '--automation-read-root', ws.root, '--automation-write-root', ws.root]);
  const call = (name, args) => client.callTool({ name, arguments: args });

  await check('server information', async () => {
    assert.equal(client.getServerVersion().name, 'ostrel');
    assert.ok(client.getInstructions().startsWith('Zelvora Ostrel image editor.'));
    assert.deepEqual(Object.keys(client.getServerCapabilities()).sort(), ['resources', 'tools']);
  });

  await check('tools/list: 25 tools by name, strict schemas, titles and hints', async () => {
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), EXPECTED_TOOLS);
    for (const t of tools) {
      assert.equal(t.inputSchema.type, 'object');
      assert.equal(t.inputSchema.additionalProperties, false);
      assert.equal(JSON.stringify(t.inputSchema).includes('$defs'), false);
      assert.equal(t.annotations.openWorldHint, false);
      assert.equal(t.title, t.annotations.title);
    }
    const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
    assert.equal(byName.doc_render_preview.title, 'Doc render preview');
    assert.equal(byName.doc_inspect.annotations.readOnlyHint, true);
    assert.equal(byName.doc_new.annotations.destructiveHint, false);
    assert.deepEqual(byName.session_list.inputSchema, { type: 'object', properties: {}, additionalProperties: false });
    assert.equal(byName.command_batch.inputSchema.properties.steps.items.properties.id.type, 'string');
  });

  await check('resources: listed, and read on an empty session', async () => {
    const { resources } = await client.listResources();
    assert.deepEqual(resources.map((r) => r.uri), ['ostrel://document', 'ostrel://commands']);
    const doc = await client.readResource({ uri: 'ostrel://document' });
    const body = JSON.parse(doc.contents[0].text);
    assert.equal(body.document, null);
    assert.deepEqual(body.session.documents, []);
    const cmds = JSON.parse((await client.readResource({ uri: 'ostrel://commands' })).contents[0].text);
    assert.ok(cmds.length > 900);
    await rpcError(client.readResource({ uri: 'ostrel://Document' }), -32002, 'unknown resource `ostrel://Document`');
  });

  await check('argument errors before a body runs', async () => {
    await rpcError(call('doc_open', { path: 'sample.png', pathx: 1 }), -32602, 'unknown argument `pathx` for doc_open');
    await rpcError(call('no_such_tool', {}), -32602, 'tool not found');
    await rpcError(call('command_batch', {}), -32602, 'missing field `steps`');
    refused(await call('doc_open', {}), 'failed to deserialize parameters: missing field `path`');
  });

  await check('documents: new, list, inspect, select, save, open, place, close', async () => {
    const created = json(await call('doc_new', { width: 64, height: 48, name: 'poster' }));
    assert.ok(created !== null);
    const session = json(await call('session_list', {}));
    assert.equal(session.documents.length, 1);
    assert.equal(session.documents[0].width, 64);
    assert.equal(json(await call('doc_inspect', {})).width, 64);
    refused(await call('doc_inspect', { index: 5 }), 'no document at index 5');
    refused(await call('doc_select', { index: 1 }), 'no document at index 1');
    assert.equal(json(await call('doc_select', { index: 0 })).active, 0);
    const saved = json(await call('doc_save', { path: 'poster.ostrel' }));
    assert.equal(saved.path, 'poster.ostrel');
    assert.ok(fs.existsSync(path.join(ws.root, 'poster.ostrel')));
    refused(await call('doc_export', { tgaBits: 16 }), 'doc_export needs `path`');
    refused(await call('doc_save', { path: 'x.tga', tgaBits: 16 }), '`tgaBits` must be 24 or 32, got 16');
    refused(await call('doc_save', { path: 'x.dpx', dpxBits: 9 }), '`dpxBits` must be 8, 10, 12 or 16, got 9');
    json(await call('doc_export', { path: 'copy.ostrel' }));
    const opened = json(await call('doc_open', { path: 'poster.ostrel' }));
    assert.equal(opened.index, 1);
    assert.equal(opened.width, 64);
    const placed = await call('doc_place', { path: 'poster.ostrel', scale: 50 });
    assert.equal(typeof text(placed), 'string');
    assert.equal(json(await call('doc_close', { index: 1 })).documents.length, 1);
  });

  await check('pages of a TIFF: listed on doc_open and doc_place, opened and placed, refused as serve refuses', async () => {
    const { tools } = await client.listTools();
    const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
    for (const key of ['page', 'pagesAsLayers']) {
      assert.ok(byName.doc_open.inputSchema.properties[key], `doc_open has no ${key}`);
      assert.ok(byName.doc_place.inputSchema.properties[key], `doc_place has no ${key}`);
    }
    assert.equal(byName.doc_place.inputSchema.properties.smartObject.type.includes('boolean'), true);
    const page = json(await call('doc_open', { path: 'im3.tif', page: 2 }));
    assert.deepEqual([page.width, page.height, page.layers, page.warnings], [500, 300, 1, []]);
    const all = json(await call('doc_open', { path: 'im3.tif', pagesAsLayers: true }));
    assert.deepEqual([all.width, all.height, all.layers], [500, 300, 3]);
    json(await call('doc_new', { width: 1000, height: 800 }));
    const before = json(await call('doc_inspect', {})).layers.length;
    for (const smartObject of [true, false]) {
      const placed = json(await call('doc_place', { path: 'im3.tif', pagesAsLayers: true, smartObject }));
      assert.equal(placed.layers.length, 3);
      assert.equal(placed.smartObject, smartObject);
    }
    const layers = json(await call('doc_inspect', {})).layers;
    assert.equal(layers.length, before + 6);
    assert.deepEqual(layers.slice(0, 3).map((l) => [l.name, l.kind]),
      [['im3 Page 3', 'Pixel'], ['im3 Page 2', 'Pixel'], ['im3 Page 1', 'Pixel']]);
    assert.equal(layers[3].kind, 'Smart Object');
    // The refusals are serve's own, word for word.
    const asked = [
      ['doc.open', 'doc_open', { path: 'im3.tif', page: 3 }],
      ['doc.open', 'doc_open', { path: 'im3.tif', page: 1, pagesAsLayers: true }],
      ['doc.open', 'doc_open', { path: 'im3.tif', page: -1 }],
      ['doc.open', 'doc_open', { path: 'sample.png', page: 1 }],
      ['doc.place', 'doc_place', { path: 'im3.tif', page: 5 }],
      ['doc.place', 'doc_place', { path: 'im3.tif', page: 0, pagesAsLayers: true }],
    ];
    const requests = [{ id: 0, method: 'doc.new', params: { width: 10, height: 10 } },
      ...asked.map(([method, , params], k) => ({ id: k + 1, method, params }))];
    const served = await runCli(['serve', '--automation-read-root', ws.root],
      { input: requests.map((r) => JSON.stringify(r)).join('\n') + '\n' });
    const replies = served.out.trim().split('\n').map((l) => JSON.parse(l)).slice(1);
    assert.equal(replies.length, asked.length, served.out + served.err);
    for (const [k, [, tool, args]] of asked.entries()) {
      assert.equal(replies[k].ok, false, JSON.stringify(replies[k]));
      const result = await call(tool, args);
      assert.equal(result.isError, true, text(result));
      assert.equal(text(result), replies[k].error);
    }
    assert.ok(replies[0].error.includes('TIFF page 3 does not exist (the file has 3 pages, 0 to 2)'), replies[0].error);
    // The session as the checks after this one find it.
    for (const index of [3, 2, 1]) json(await call('doc_close', { index }));
    json(await call('doc_select', { index: 0 }));
  });

  await check('previews: bounded PNG images', async () => {
    const preview = await call('doc_render_preview', { max_side: 32 });
    assert.equal(preview.isError, false, text(preview));
    assert.equal(preview.content[0].type, 'image');
    assert.equal(preview.content[0].mimeType, 'image/png');
    const png = Buffer.from(preview.content[0].data, 'base64');
    assert.equal(png.readUInt32BE(16), 32);
    assert.equal(png.readUInt32BE(20), 24);
    assert.equal(preview.content[1].text, 'flattened preview (max side 32)');
    assert.deepEqual(await call('render_preview', { max_side: 32 }), preview);
    refused(await call('doc_render_preview', { max_side: 4096 }), 'automation preview side exceeds 2048 pixels');
  });

  await check('commands and jobs', async () => {
    const list = json(await call('command_list', { filter: 'INVERT' }));
    assert.ok(list.length > 0 && list.every((e) => JSON.stringify(e).toLowerCase().includes('invert')));
    const enabled = json(await call('command_list', { enabled_only: true }));
    assert.ok(enabled.every((e) => e.enabled !== false));
    json(await call('command_run', { id: 'layer.new.layer', params: { name: 'Ink' } }));
    refused(await call('command_run', { id: 'no.such.command' }), 'unknown command `no.such.command`');
    refused(await call('command_run', { id: 'autoContrast' }),
      'unknown command `autoContrast`; did you mean `image.autoContrast`?');
    assert.deepEqual(json(await call('command_list', { filter: 'panorama' })).map((e) => e.id),
      ['file.automate.ruvedozavi']);
    refused(await call('command_run', { id: 'file.open', params: { path: '/etc/passwd' } }),
      'automation command `file.open` uses ambient filesystem paths and is disabled');
    // A plug-in module sent as base64 reaches the sandbox, which refuses this one for its host
    // import; one named by path is refused before anything reads it.
    refused(await call('command_run', { id: 'plugin.install', params: { data: 'AGFzbQEAAAABBAFgAAACCQEDZW52AWYAAA==' } }),
      'plug-in ABI: the module imports `env.f`, but plug-ins get no host imports');
    refused(await call('command_run', { id: 'plugin.install', params: { path: '/tmp/evil.wasm' } }),
      'automation command `plugin.install` uses ambient filesystem paths and is disabled');
    assert.ok(Array.isArray(json(await call('jobs_list', {})).jobs));
    assert.deepEqual(json(await call('jobs_cancel', {})), { cancelled: 0 });
    refused(await call('jobs_cancel', { job: 999 }), 'no running job 999');
  });

  await check('command batch', async () => {
    assert.deepEqual(json(await call('command_batch', { steps: [] })), { completed: 0, failed: 0, results: [] });
    const r = json(await call('command_batch', {
      steps: [{ id: 'layer.new.layer' }, { id: 'no.such' }, { id: 'layer.new.layer' }],
    }));
    assert.equal(r.completed, 1);
    assert.equal(r.failed, 1);
    assert.equal(r.results.length, 2);
    const all = json(await call('command_batch', { steps: [{ id: 'no.such' }, ['layer.new.layer']], stop_on_error: false }));
    assert.equal(all.results.length, 2);
    const many = Array.from({ length: 257 }, () => ({ id: 'layer.new.layer' }));
    refused(await call('command_batch', { steps: many }), 'batch contains 257 steps; maximum is 256');
  });

  await check('multi-file tools', async () => {
    refused(await call('doc_export_data_sets', { dir: 'sets' }), 'invalid parameters for `file.export.dataSetsAsFiles`');
    const imported = await call('doc_import_data_sets', { path: 'sets.csv' });
    assert.equal(typeof text(imported), 'string');
    const layers = await call('doc_export_layers', { dir: 'layers', format: 'ostrel' });
    assert.equal(typeof text(layers), 'string');
    refused(await call('doc_export_layers', { dir: '../escape' }), 'automation path rejected: parent traversal');
  });

  await check('Render Video with progress', async () => {
    const seen = [];
    json(await call('doc_select', { index: 0 }));
    const result = await client.callTool(
      { name: 'command_run', arguments: { id: 'file.export.renderVideo', params: { dir: 'video' } } },
      undefined,
      { onprogress: (p) => seen.push([p.progress, p.total]) },
    );
    // What the server wrote, in order: the SDK hands a notification to its handler a few
    // microtasks after reading it, and drops one that comes after the call's result was handled,
    // which happens whenever they arrive in one read. So the reports are checked as they came:
    // each carries the call's token, the handler heard none but these, and the result came last.
    // This is the only call of the run that asks for progress.
    const asked = client.sent.find((m) => m.params?._meta?.progressToken !== undefined);
    const progress = client.received.filter((m) => m.method === 'notifications/progress');
    const reported = progress.map((m) => [m.params.progress, m.params.total]);
    for (const m of progress) assert.equal(m.params.progressToken, asked.params._meta.progressToken);
    const answered = client.received.findIndex((m) => m.id === asked.id);
    assert.ok(progress.every((m) => client.received.indexOf(m) < answered));
    assert.deepEqual(seen, reported.slice(0, seen.length));
    if (result.isError && text(result).includes('not available in this build')) {
      // Without the GIF writer the render fails after its first report, and leaves no file.
      assert.deepEqual(reported, [[0, 1]]);
      assert.deepEqual(fs.readdirSync(path.join(ws.root, 'video')), []);
    } else {
      // doc_export to copy.ostrel renamed the document, as a save in a format that holds it does.
      const out = json(result);
      assert.deepEqual(out, { dir: 'video', frames: 1 });
      assert.deepEqual(fs.readdirSync(path.join(ws.root, 'video')), ['copy_0000.png']);
      assert.deepEqual(reported, [[0, 1], [1, 1]], JSON.stringify(reported));
    }
    const gif = json(await call('command_run', { id: 'file.export.renderVideo', params: { dir: 'anim', format: 'GIF' } }));
    assert.deepEqual(gif, { file: 'anim/copy.gif', frames: 1 });
    assert.equal(fs.readFileSync(path.join(ws.root, 'anim', 'copy.gif')).subarray(0, 6).toString(), 'GIF89a');
    refused(await call('command_run', { id: 'file.export.renderVideo', params: {} }), 'renderVideo needs `dir`');
  });

  await check('bridge tools refuse in headless mode', async () => {
    for (const [name, args] of [['ui_inspect', {}], ['ui_screenshot', { max_side: 5000 }], ['ui_pointer', { events: [] }],
      ['ui_menu_invoke', { id: 'x' }], ['ui_set', { fields: {} }], ['control_call', { method: 'x' }]]) {
      refused(await call(name, args), `\`${name}\` drives the live GUI and needs bridge mode`);
    }
  });

  await check('confinement: traversal, absolute paths, links and FIFOs', async () => {
    refused(await call('doc_open', { path: '../outside/secret.png' }), 'automation path rejected: parent traversal is not allowed');
    refused(await call('doc_open', { path: path.join(ws.outside, 'secret.png') }),
      'automation path rejected: absolute paths must be inside the automation root');
    refused(await call('doc_open', { path: 'link.png' }), 'automation path rejected: symbolic links are not followed');
    refused(await call('doc_open', { path: 'linkdir/secret.png' }), 'automation path rejected: symbolic links are not followed');
    refused(await call('doc_open', { path: 'fifo.png' }), 'automation read path is not a regular file');
    refused(await call('doc_save', { path: 'linkdir/out.ostrel' }), 'automation path rejected: symbolic links are not followed');
    refused(await call('doc_place', { path: '/etc/passwd' }), 'automation path rejected: absolute paths must be inside');
    refused(await call('doc_import_data_sets', { path: 'link.png' }), 'automation path rejected: symbolic links');
    assert.equal(fs.existsSync(path.join(ws.outside, 'out.ostrel')), false);
  });

  await client.close();
}

// `ostrel-cli serve --port 0` stands in for the editor's control port.
async function startServe(token) {
  const proc = spawn(cli, ['serve', '--port', '0', '--control-token', token], { stdio: ['ignore', 'ignore', 'pipe'] });
  const port = await new Promise((resolve, reject) => {
    let err = '';
    proc.stderr.on('data', (d) => {
      err += d;
      const m = /serving on 127\.0\.0\.1:(\d+)/.exec(err);
      if (m) resolve(m[1]);
    });
    proc.on('exit', (code) => reject(new Error(`serve ended with ${code}: ${err}`)));
  });
  return { proc, port };
}

async function bridge(ws) {
  const token = 'ab'.repeat(32);
  const serve = await startServe(token);
  const address = `127.0.0.1:${serve.port}`;
  const roots = ['--automation-read-root', ws.root, '--automation-write-root', ws.root];
  const client = await connect(['mcp', '--bridge', address, '--control-token', token, ...roots]);
  const call = (name, args) => client.callTool({ name, arguments: args });

  await check('bridge: the same 25 tools', async () => {
    assert.deepEqual((await client.listTools()).tools.map((t) => t.name), EXPECTED_TOOLS);
  });

  await check('bridge: commands relayed through engine.execute', async () => {
    json(await call('doc_new', { width: 40, height: 30 }));
    json(await call('command_run', { id: 'layer.new.layer' }));
    const list = json(await call('command_list', { filter: 'invert' }));
    assert.ok(list.length > 0);
    assert.ok(Array.isArray(json(await call('jobs_list', {})).jobs));
    const batch = json(await call('command_batch', { steps: [{ id: 'layer.new.layer' }, { id: 'file.open' }] }));
    assert.equal(batch.completed, 1);
    assert.ok(batch.results[1].error.startsWith('automation command `file.open` uses ambient filesystem paths'));
    const cmds = JSON.parse((await client.readResource({ uri: 'ostrel://commands' })).contents[0].text);
    assert.ok(cmds.length > 900);
  });

  await check('bridge: commands and paths held to the headless rules', async () => {
    refused(await call('command_run', { id: 'file.saveAs', params: { path: '/tmp/x.psd' } }),
      'automation command `file.saveAs` uses ambient filesystem paths and is disabled');
    refused(await call('ui_menu_invoke', { id: 'file.open' }), 'automation command `file.open` uses ambient');
    refused(await call('doc_open', { path: '../outside/secret.png' }), 'automation path rejected: parent traversal');
    refused(await call('doc_open', { path: path.join(ws.outside, 'secret.png') }), 'automation path rejected: absolute paths');
    refused(await call('doc_open', { path: 'link.png' }), 'automation path rejected: symbolic links are not followed');
    refused(await call('doc_open', { path: 'fifo.png' }), 'automation read path is not a regular file');
    refused(await call('doc_place', { path: 'linkdir/secret.png' }), 'automation path rejected: symbolic links');
    refused(await call('doc_export_layers', { dir: 'linkdir/x' }), 'automation path rejected: symbolic links');
    refused(await call('doc_save', { path: path.join(ws.outside, 'x.psd') }), 'automation path rejected: absolute paths');
    refused(await call('doc_save', {}), 'bridge mode saves only to a `path` beneath the automation write root');
    refused(await call('control_call', { method: 'session.list' }), '`control_call` relays any control method');
  });

  await check('bridge: tools the editor answers, and those only headless mode has', async () => {
    // A path inside the root reaches the peer as an absolute path; serve has no "app.open".
    refused(await call('doc_open', { path: 'sample.png' }), 'app: unknown method `app.open`');
    refused(await call('doc_close', {}), '`doc_close` is only available in headless mode');
    refused(await call('doc_select', { index: 0 }), '`doc_select` is only available in headless mode');
    refused(await call('doc_render_preview', { index: 0 }), '`index` is only supported in headless mode');
    refused(await call('ui_screenshot', { max_side: 2049 }), 'automation preview side exceeds 2048 pixels');
    refused(await call('ui_screenshot', {}), 'app: unknown method `ui.screenshot`');
    refused(await call('doc_save', { path: 'a.png', format: 'png', quality: 5 }),
      'bridge mode saves with the app\'s current settings; `format`, `quality` need headless mode');
    refused(await call('ui_set', { fields: { zoom: 2 } }), 'app: unknown method `ui.set`');
    refused(await call('ui_inspect', {}), 'app: unknown method `ui.inspect`');
  });
  await client.close();

  await check('bridge: control_call with the opt-in flag', async () => {
    const opted = await connect(['mcp', '--bridge', address, '--control-token', token, '--allow-control-call', ...roots]);
    const summary = json(await opted.callTool({ name: 'control_call', arguments: { method: 'session.list' } }));
    assert.ok(Array.isArray(summary.documents));
    await opted.close();
  });

  serve.proc.kill();
}

// Runs `ostrel-cli` with the words, writes `input` and keeps standard input open unless `close` is
// set: a run that ends by itself has not waited for input it did not need (one that waits holds
// the test until its time limit). The outcome is taken once the output streams have closed too:
// at the exit, what the program wrote last may not have been read yet.
function runCli(words, { input = '', close = true, env = {} } = {}) {
  const base = { ...process.env };
  delete base.OSTREL_CONTROL_TOKEN;
  delete base.OSTREL_CONTROL_TOKEN_FILE;
  return new Promise((resolve) => {
    const proc = spawn(cli, words, { stdio: ['pipe', 'pipe', 'pipe'], env: { ...base, ...env } });
    let out = Buffer.alloc(0);
    let err = '';
    proc.stdout.on('data', (d) => { out = Buffer.concat([out, d]); });
    proc.stderr.on('data', (d) => { err += d; });
    proc.on('close', (code) => {
      proc.stdin.destroy();
      resolve({ code, out: out.toString(), err });
    });
    proc.stdin.on('error', () => {});
    proc.stdin.write(input);
    if (close) proc.stdin.end();
  });
}

async function subcommand() {
  const token = 'AB'.repeat(32);
  const init = '{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}}\n';

  await check('mcp: starting and ending', async () => {
    assert.deepEqual(await runCli(['mcp']), { code: 0, out: '', err: '' });
    // Token flags are not read in headless mode.
    assert.equal((await runCli(['mcp', '--control-token', 'zz'])).code, 0);
    // The token may come from the environment; the bridge connects only when a tool is called.
    assert.equal((await runCli(['mcp', '--bridge', '127.0.0.1:9'], { env: { OSTREL_CONTROL_TOKEN: token } })).code, 0);
    assert.deepEqual(await runCli(['mcp', '--bridge', '127.0.0.1:9']), {
      code: 1, out: '',
      err: 'error: bridge mode needs --control-token, --control-token-file, OSTREL_CONTROL_TOKEN, or OSTREL_CONTROL_TOKEN_FILE\n',
    });
    // Refused before standard input is read: the input stays open and the run still ends.
    assert.deepEqual(await runCli(['mcp', '--bridge', '10.0.0.1:7777', '--control-token', token], { input: init, close: false }), {
      code: 1, out: '', err: 'error: bridge address must be loopback, got `10.0.0.1:7777`\n',
    });
  });

  await check('mcp: a faulty input line ends the server after the replies already due', async () => {
    const ping = '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"session_list"}}\n';
    for (const [bad, message] of [[Buffer.from([0x7b, 0xff, 0x0a]).toString('latin1'), 'error: I/O: invalid utf-8 sequence from index 1\n'],
      ['x'.repeat(1048576) + '\n', 'error: I/O: request exceeds 1048576 bytes\n']]) {
      const proc = spawn(cli, ['mcp'], { stdio: ['pipe', 'pipe', 'pipe'] });
      let out = '';
      let err = '';
      proc.stdout.on('data', (d) => { out += d; });
      proc.stderr.on('data', (d) => { err += d; });
      const ended = new Promise((resolve) => proc.on('close', resolve));
      proc.stdin.on('error', () => {});
      proc.stdin.write(init + ping);
      proc.stdin.write(Buffer.from(bad, 'latin1'));
      const code = await ended;
      const replies = out.trim().split('\n').map((l) => JSON.parse(l));
      assert.deepEqual(replies.map((r) => r.id), [0, 1], out);
      assert.equal(replies[1].result.isError, false);
      assert.equal(code, 1);
      assert.equal(err, message);
    }
  });
}

(async () => {
  const ws = workspace();
  try {
    await subcommand();
    await headless(ws);
    await bridge(ws);
  } catch (e) {
    failed++;
    console.log(`FAIL setup: ${e && e.stack ? e.stack : e}`);
  } finally {
    fs.rmSync(ws.base, { recursive: true, force: true });
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
})();
