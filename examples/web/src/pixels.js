// The page's own look at the pixels: both files decoded by the browser,
// without colour management (the result drops gAMA and iCCP unless kept,
// which would change how the browser shows it, not its pixels), and
// compared RGBA value by RGBA value. pngshrink has already verified the
// result against the input before returning it; this shows it again.

async function rgba(bytes) {
  const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }), {
    colorSpaceConversion: 'none',
    premultiplyAlpha: 'none',
  });
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.drawImage(bitmap, 0, 0);
  bitmap.close();
  return context.getImageData(0, 0, canvas.width, canvas.height);
}

/** Whether two PNG files show the same pixels. */
export async function samePixels(a, b) {
  const [first, second] = await Promise.all([rgba(a), rgba(b)]);
  if (first.width !== second.width || first.height !== second.height) return false;
  return first.data.every((value, i) => value === second.data[i]);
}
