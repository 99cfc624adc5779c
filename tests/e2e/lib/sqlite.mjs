// A statement on a store file through Python's sqlite3, as another program
// reaches it; its rows, each a list of values. `readOnly` opens the file so
// that nothing is written beside it (a backup compared byte for byte).
import { runSync } from './waits.mjs';

const SCRIPT = `import json, sqlite3, sys
c = sqlite3.connect("file:" + sys.argv[1] + ("?mode=ro" if sys.argv[3] == "ro" else ""), uri=True)
rows = c.execute(sys.argv[2]).fetchall()
c.commit()
c.close()
print(json.dumps(rows))`;

export function sqliteRows(file, statement, { readOnly = false } = {}) {
  const run = runSync('python3', ['-c', SCRIPT, file, statement, readOnly ? 'ro' : 'rw'], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`sqlite on ${file} failed: ${run.stderr}`);
  return JSON.parse(run.stdout);
}
