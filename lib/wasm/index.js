'use strict';
// The package's two functions over the WebAssembly build. Both read their
// arguments with the module's own C++ code on the calling thread, with the
// same errors, in the same order. The sync call then optimizes right there;
// the async one hands the record that its first step made to a worker
// thread of the pool, or returns the Promise that the first step rejected.
// A script exception thrown while the options are read is thrown by either
// call itself.

const { call, failures } = require('./instance.js');
const pool = require('./pool.js');
const places = require('./places.js');

// Nameless, as the native functions are.
const nameless = (fn) => Object.defineProperty(fn, 'name', { value: '' });

// The call's instance counts among those at work for as long as it runs.
const optimizeZopfliPngSync = nameless((...args) => {
  places.enter();
  try {
    return call('optimizeZopfliPngSync', args);
  } finally {
    places.leave();
  }
});

const optimizeZopfliPng = nameless((...args) => {
  let prepared;
  try {
    prepared = call('prepareCall', args);
  } catch (error) {
    // A trap while the arguments were copied is the call's failure, which
    // the async call reports through its Promise; a script's exception is
    // thrown as it is.
    if (failures.has(error)) return Promise.reject(error);
    throw error;
  }
  return prepared instanceof Promise ? prepared : pool.run(prepared);
});

module.exports = { optimizeZopfliPngSync, optimizeZopfliPng };
