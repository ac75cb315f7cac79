// Reads a PSD/PSB with ag-psd and prints its placed layers (id, smart filters as ag-psd names them)
// and the document's linked files as JSON.
const fs = require('fs');
const { readPsd } = require('ag-psd');

const psd = readPsd(fs.readFileSync(process.argv[2]),
                    { skipLayerImageData: true, skipCompositeImageData: true, skipThumbnail: true });
const layers = [];
const walk = (children) => {
  for (const l of children || []) {
    if (l.children) walk(l.children);
    if (!l.placedLayer) continue;
    const f = l.placedLayer.filter;
    layers.push({ name: l.name, id: l.placedLayer.id,
                  filter: f ? { enabled: f.enabled, list: f.list.map((x) => [x.type, x.enabled, x.opacity]) } : null });
  }
};
walk(psd.children);
const files = (psd.linkedFiles || []).map((f) => ({ id: f.id, name: f.name, size: f.data ? f.data.length : 0 }));
process.stdout.write(JSON.stringify({ layers, files }));
