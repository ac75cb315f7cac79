// Reads a PSD/PSB with ag-psd and prints its shape layers as JSON: fill, stroke switches and width,
// live-shape origination and the knots of the outline.
const fs = require('fs');
const { readPsd } = require('ag-psd');

const psd = readPsd(fs.readFileSync(process.argv[2]),
                    { skipLayerImageData: true, skipCompositeImageData: true, skipThumbnail: true });
const out = [];
const walk = (children) => {
  for (const l of children || []) {
    if (l.children) walk(l.children);
    if (!l.vectorMask) continue;
    out.push({ name: l.name,
               fill: l.vectorFill ? l.vectorFill.type : null,
               stroke: l.vectorStroke ? { enabled: l.vectorStroke.strokeEnabled, fill: l.vectorStroke.fillEnabled,
                                          width: l.vectorStroke.lineWidth ? l.vectorStroke.lineWidth.value : null } : null,
               origination: (l.vectorOrigination && l.vectorOrigination.keyDescriptorList || []).map((k) => k.keyOriginType),
               knots: l.vectorMask.paths.map((p) => p.knots.length) });
  }
};
walk(psd.children);
process.stdout.write(JSON.stringify(out));
