// Reads a PSD with ag-psd and prints each top-level layer's adjustment settings and vector mask
// outline as JSON.
const fs = require('fs');
const { readPsd } = require('ag-psd');

const psd = readPsd(fs.readFileSync(process.argv[2]), { skipLayerImageData: true, skipCompositeImageData: true,
                                                         skipThumbnail: true });
const layers = (psd.children || []).map((l) => ({
  name: l.name,
  adjustment: l.adjustment || null,
  vectorMask: l.vectorMask ? { invert: !!l.vectorMask.invert, disable: !!l.vectorMask.disable,
                               knots: (l.vectorMask.paths || []).map((p) => p.knots.length) } : null,
}));
process.stdout.write(JSON.stringify({ layers }));
