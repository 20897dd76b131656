// The bare host has no TextDecoder or TextEncoder: plain stand-ins for UTF-8, slower than the
// web view's own. The parser decodes only the few texts holding references, so the figure moves
// little with them.
globalThis.TextDecoder = class {
  decode(bytes) {
    let ascii = true;
    for (let i = 0; i < bytes.length; i++) {
      if (bytes[i] >= 0x80) {
        ascii = false;
        break;
      }
    }
    if (ascii) return String.fromCharCode.apply(null, bytes);
    let out = '';
    for (let i = 0; i < bytes.length; ) {
      const b = bytes[i];
      let more = -1;
      let code = 0;
      let low = 0x80;
      let high = 0xbf;
      if (b < 0x80) (more = 0), (code = b);
      else if (b >= 0xc2 && b <= 0xdf) (more = 1), (code = b & 0x1f);
      else if (b >= 0xe0 && b <= 0xef) (more = 2), (code = b & 0x0f), (low = b === 0xe0 ? 0xa0 : 0x80), (high = b === 0xed ? 0x9f : 0xbf);
      else if (b >= 0xf0 && b <= 0xf4) (more = 3), (code = b & 0x07), (low = b === 0xf0 ? 0x90 : 0x80), (high = b === 0xf4 ? 0x8f : 0xbf);
      let n = 0;
      if (more > 0) {
        for (n = 1; n <= more && i + n < bytes.length; n++) {
          const c = bytes[i + n];
          if (c < (n === 1 ? low : 0x80) || c > (n === 1 ? high : 0xbf)) break;
          code = (code << 6) | (c & 0x3f);
        }
      }
      if (more < 0 || (more > 0 && n !== more + 1)) {
        // A bad sequence reads as one U+FFFD for its valid start.
        out += '\ufffd';
        i += Math.max(1, n);
        continue;
      }
      out += String.fromCodePoint(code);
      i += more + 1;
    }
    return out;
  }
};
globalThis.TextEncoder = class {
  encodeInto(text, out) {
    let written = 0;
    for (let i = 0; i < text.length; i++) {
      let c = text.codePointAt(i);
      if (c > 0xffff) i++;
      if (c < 0x80) out[written++] = c;
      else if (c < 0x800) (out[written++] = 0xc0 | (c >> 6)), (out[written++] = 0x80 | (c & 63));
      else if (c < 0x10000) (out[written++] = 0xe0 | (c >> 12)), (out[written++] = 0x80 | ((c >> 6) & 63)), (out[written++] = 0x80 | (c & 63));
      else (out[written++] = 0xf0 | (c >> 18)), (out[written++] = 0x80 | ((c >> 12) & 63)), (out[written++] = 0x80 | ((c >> 6) & 63)), (out[written++] = 0x80 | (c & 63));
    }
    return { read: text.length, written };
  }
  encode(text) {
    const out = new Uint8Array(text.length * 3);
    return out.slice(0, this.encodeInto(text, out).written);
  }
};
globalThis.performance = { now };
