// The page: PNG files from the picker, a drop or a paste are optimized one
// by one in Web Workers (pngshrink's async call), with nothing sent
// anywhere; each gets its sizes, its saving, before and after side by
// side, the page's own pixel check and a download; all of them download
// as one .zip.
import { zipSync } from 'fflate';
import { optimizeZopfliPng } from 'pngshrink';
import thorough from 'pngshrink/thorough';
import { samePixels } from './pixels.js';

const results = document.querySelector('#results');
const row = document.querySelector('#row');
const thoroughBox = document.querySelector('#thorough');
const downloadAll = document.querySelector('#download-all');
const total = document.querySelector('#total');
const done = [];

const number = new Intl.NumberFormat('en');
const bytes = (count) => `${number.format(count)} B`;
const percent = (part, whole) => `${((100 * part) / whole).toFixed(1)}%`;

function showTotal() {
  const before = done.reduce((sum, file) => sum + file.input.length, 0);
  const after = done.reduce((sum, file) => sum + file.output.length, 0);
  total.textContent = done.length === 0 ? '' : `${done.length} done: ${bytes(before)} → ${bytes(after)}, saved ${percent(before - after, before)}`;
  downloadAll.disabled = done.length === 0;
}

async function optimize(file, mode) {
  const item = row.content.firstElementChild.cloneNode(true);
  const part = (name) => item.querySelector(`.${name}`);
  part('name').textContent = file.name;
  part('status').textContent = 'reading…';
  results.append(item);
  const input = new Uint8Array(await file.arrayBuffer());
  part('before').textContent = bytes(input.length);
  part('before').dataset.bytes = input.length;
  part('input').src = URL.createObjectURL(new Blob([input], { type: 'image/png' }));

  const started = performance.now();
  const seconds = () => ((performance.now() - started) / 1000).toFixed(1);
  const clock = setInterval(() => (part('status').textContent = `optimizing (${mode})… ${seconds()} s`), 100);
  part('status').textContent = `optimizing (${mode})…`;
  try {
    const output = await (mode === 'thorough' ? thorough : { optimizeZopfliPng }).optimizeZopfliPng(input);
    clearInterval(clock);
    const blob = new Blob([output], { type: 'image/png' });
    item.classList.add('done');
    part('status').textContent = `done in ${seconds()} s${mode === 'thorough' ? ', thorough' : ''}`;
    part('after').textContent = bytes(output.length);
    part('after').dataset.bytes = output.length;
    part('saving').textContent = output.length < input.length ? `saved ${percent(input.length - output.length, input.length)}` : 'already as small';
    part('output').src = URL.createObjectURL(blob);
    const link = part('download');
    link.href = URL.createObjectURL(blob);
    link.download = file.name;
    link.hidden = false;
    done.push({ name: file.name, input, output });
    showTotal();
    const same = await samePixels(input, output);
    part('pixels').textContent = same ? 'pixels match' : 'pixels differ';
    part('pixels').classList.add(same ? 'match' : 'differ');
  } catch (error) {
    clearInterval(clock);
    item.classList.add('failed');
    part('status').textContent = error.message;
  }
}

// One file at a time, in the order given, each in the mode chosen when it
// came: each call already has a worker of its own, and this keeps the
// rows' times honest.
let queue = Promise.resolve();
function add(files) {
  const mode = thoroughBox.checked ? 'thorough' : 'default';
  for (const file of files) {
    if (file.type !== 'image/png' && !file.name.toLowerCase().endsWith('.png')) continue;
    queue = queue.then(() => optimize(file, mode));
  }
}

const picker = document.querySelector('#files');
picker.addEventListener('change', () => {
  add([...picker.files]);
  picker.value = '';
});

const drop = document.querySelector('#drop');
drop.addEventListener('dragover', (event) => {
  event.preventDefault();
  drop.classList.add('over');
});
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  add([...event.dataTransfer.files]);
});

document.addEventListener('paste', (event) => {
  const files = [...event.clipboardData.files];
  // A pasted screenshot comes without a name.
  add(files.map((file, i) => (file.name && file.name !== 'image.png' ? file : new File([file], `pasted-${Date.now()}-${i}.png`, { type: file.type }))));
});

downloadAll.addEventListener('click', () => {
  // Stored, not deflated: the files are as small as they get.
  const names = new Map();
  const entries = {};
  for (const { name, output } of done) {
    const count = names.get(name) ?? 0;
    names.set(name, count + 1);
    entries[count === 0 ? name : name.replace(/(\.png)?$/i, `-${count}$1`)] = [output, { level: 0 }];
  }
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([zipSync(entries)], { type: 'application/zip' }));
  link.download = 'pngshrink-optimized.zip';
  link.click();
});

if ('serviceWorker' in navigator && import.meta.env.PROD) navigator.serviceWorker.register('./sw.js');
