// The ES module face of the imagemin plugin (imagemin.js), as the default
// export.
import imageminPngshrink from './imagemin.js';

export default imageminPngshrink;
