// Compiled with tsc --noEmit by the tests: the declarations must accept
// every documented use and reject wrong ones (each @ts-expect-error fails
// the compile if its line is accepted).
import { optimizeZopfliPng, optimizeZopfliPngSync, type Options } from '../../lib/index';
import * as thorough from '../../lib/thorough';
import imageminPngshrink = require('../../lib/imagemin');

const input: Buffer = Buffer.from([]);
const options: Options = { lossyTransparent: true, lossy8bit: false, more: true, iterations: 3, keepChunks: ['tEXt'] };

const sync: Buffer = optimizeZopfliPngSync(input);
const withOptions: Buffer = optimizeZopfliPngSync(new Uint8Array(8), options);
const promise: Promise<Buffer> = optimizeZopfliPng(input, { keepChunks: ['iCCP'] as const });
void [sync, withOptions, promise];

// @ts-expect-error the input must be bytes
optimizeZopfliPngSync('logo.png');
// @ts-expect-error no input
optimizeZopfliPng();
// @ts-expect-error iterations is a number
optimizeZopfliPngSync(input, { iterations: '3' });
// @ts-expect-error keepChunks is a list of names
optimizeZopfliPng(input, { keepChunks: 'tEXt' });
// @ts-expect-error lossyTransparent is a boolean
optimizeZopfliPngSync(input, { lossyTransparent: 1 });
// @ts-expect-error the async result is a Promise, not a Buffer
const notBuffer: Buffer = optimizeZopfliPng(input);
void notBuffer;

// The imagemin plugin takes the same options and keeps Buffers Buffers.
const plugin = imageminPngshrink({ iterations: 1, keepChunks: ['iCCP'] });
const fromBuffer: Promise<Buffer> = plugin(input);
const fromBytes: Promise<Uint8Array> = imageminPngshrink()(new Uint8Array(8));
const pluginOptions: imageminPngshrink.Options = options;
void [fromBuffer, fromBytes, pluginOptions];

// @ts-expect-error more is a boolean
imageminPngshrink({ more: 'yes' });
imageminPngshrink({ thorough: true, iterations: 1 });
// @ts-expect-error thorough is a boolean
imageminPngshrink({ thorough: 'yes' });
// @ts-expect-error the plugin takes bytes
plugin('logo.png');

// pngshrink/thorough: the same signatures and options.
const thoroughOutput: Buffer = thorough.optimizeZopfliPngSync(input, options);
const thoroughPromise: Promise<Buffer> = thorough.optimizeZopfliPng(new Uint8Array(8), { more: true });
void [thoroughOutput, thoroughPromise];
// @ts-expect-error the thorough result is a Promise, not a Buffer
const notThoroughBuffer: Buffer = thorough.optimizeZopfliPng(input);
void notThoroughBuffer;
// @ts-expect-error iterations is a number
thorough.optimizeZopfliPngSync(input, { iterations: '3' });
