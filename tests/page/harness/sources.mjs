// Where the project and the page's sources are.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const pageSrc = path.join(root, 'page', 'src');
