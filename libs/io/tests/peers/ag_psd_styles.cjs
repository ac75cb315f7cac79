// Reads a PSD with ag-psd and prints, per layer, its fill kind and its layer style as JSON: the
// style's switch and, for each effect kind ag-psd knows, the enabled flag of every effect.
const fs = require('fs');
const { readPsd } = require('ag-psd');

function walk(children, out) {
  for (const l of children || []) {
    const fx = l.effects || {};
    const effects = {};
    for (const [kind, value] of Object.entries(fx)) {
      if (kind === 'disabled' || kind === 'scale') continue;
      effects[kind] = (Array.isArray(value) ? value : [value]).map((e) => e.enabled !== false);
    }
    out.push({ name: l.name, fill: l.vectorFill ? l.vectorFill.type + (l.vectorFill.style ? ':' + l.vectorFill.style : '') : null, style_on: l.effects ? !fx.disabled : null,
               effects });
    walk(l.children, out);
  }
  return out;
}

const psd = readPsd(fs.readFileSync(process.argv[2]), { skipLayerImageData: true, skipCompositeImageData: true,
                                                         skipThumbnail: true });
process.stdout.write(JSON.stringify(walk(psd.children, [])));
