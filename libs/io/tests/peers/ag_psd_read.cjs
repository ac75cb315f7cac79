// Reads a PSD/PSB with ag-psd: prints its layer tree as JSON and writes the file's merged image as
// raw 8-bit RGBA to the second argument.
const fs = require('fs');
const { readPsd, initializeCanvas } = require('ag-psd');

// No canvas in node: pixel data goes into plain arrays.
initializeCanvas(() => { throw new Error('no canvas'); },
                 (width, height) => ({ width, height, data: new Uint8ClampedArray(width * height * 4) }));

function tree(children) {
  return (children || []).map((l) => ({
    name: l.name,
    group: !!l.children,
    blend: l.blendMode,
    opacity: l.opacity,
    hidden: !!l.hidden,
    clipping: !!l.clipping,
    bbox: [l.left || 0, l.top || 0, l.right || 0, l.bottom || 0],
    mask: !!l.mask,
    placed: l.placedLayer ? l.placedLayer.id : null,
    children: l.children ? tree(l.children) : undefined,
  }));
}

const buffer = fs.readFileSync(process.argv[2]);
const psd = readPsd(buffer, { useImageData: true });
fs.writeFileSync(process.argv[3], Buffer.from(psd.imageData.data.buffer, psd.imageData.data.byteOffset,
                                              psd.imageData.data.byteLength));
const files = (psd.linkedFiles || []).map((f) => ({ id: f.id, name: f.name, size: f.data ? f.data.length : 0 }));
process.stdout.write(JSON.stringify({ width: psd.width, height: psd.height, layers: tree(psd.children), files }));
