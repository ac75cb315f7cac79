// Prints the type layers ag-psd reads from a PSD/PSB as JSON: name, text and the fonts of the style runs.
const fs = require('fs');
const { readPsd } = require('ag-psd');

const psd = readPsd(fs.readFileSync(process.argv[2]), { skipLayerImageData: true, skipCompositeImageData: true,
                                                         skipThumbnail: true });
const out = [];
function walk(children) {
  for (const l of children || []) {
    if (l.text) {
      const fonts = [];
      if (l.text.style && l.text.style.font) fonts.push(l.text.style.font.name);
      for (const run of l.text.styleRuns || []) if (run.style.font) fonts.push(run.style.font.name);
      out.push({ name: l.name, text: l.text.text, fonts });
    }
    walk(l.children);
  }
}
walk(psd.children);
process.stdout.write(JSON.stringify(out));
