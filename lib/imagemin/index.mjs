// The ES module face of the imagemin plugin (index.js), as the default
// export.
import imageminPngshrink from './index.js';

export default imageminPngshrink;
