// Prints, as JSON, the scripts of the CI workflows' steps that run in PowerShell, for
// tests/lint/powershell.ps1 to check as it checks the repository's .ps1 files: a list of
// { file, line, shell, text }, `line` being the workflow's line where the script's text starts.
// A step runs in PowerShell when its shell, the job's default or the workflow's is powershell or
// pwsh, or a matrix value that is one of them, or when it has none on a Windows runner (where pwsh
// is the default). The runner's ${{ }} expressions are replaced by a plain word, as the runner
// replaces them before PowerShell sees the text.
//
//   node tests/lint/workflow_scripts.mjs [FOLDER]     FOLDER: .github/workflows by default
import { readdir, readFile } from "node:fs/promises";
import { join } from "node:path";
import { parseDocument } from "yaml";

const folder = process.argv[2] ?? ".github/workflows";
const powershells = new Set(["powershell", "pwsh"]);

// The shells that `shell` may stand for in `job`: itself, or a matrix's values.
function shellsOf(shell, job) {
  if (typeof shell !== "string") return [];
  const reference = shell.match(/^\$\{\{\s*matrix\.([\w-]+)\s*\}\}$/);
  if (!reference) return [shell];
  const values = job?.strategy?.matrix?.[reference[1]];
  return Array.isArray(values) ? values.map(String) : [];
}

const found = [];
const names = (await readdir(folder)).filter((name) => /\.ya?ml$/.test(name)).sort();
for (const name of names) {
  const file = join(folder, name);
  const text = await readFile(file, "utf8");
  const document = parseDocument(text);
  const workflow = document.toJS() ?? {};
  const lineOf = (offset) => text.slice(0, offset).split("\n").length;
  for (const [id, job] of Object.entries(workflow.jobs ?? {})) {
    const steps = document.getIn(["jobs", id, "steps"], true)?.items ?? [];
    steps.forEach((stepNode, index) => {
      const step = job.steps?.[index] ?? {};
      if (typeof step.run !== "string") return;
      const shell = step.shell ?? job.defaults?.run?.shell ?? workflow.defaults?.run?.shell;
      const windows = String(job["runs-on"] ?? "").includes("windows");
      const shells = shell === undefined ? (windows ? ["pwsh"] : []) : shellsOf(shell, job);
      const inPowerShell = shells.filter((s) => powershells.has(s));
      if (inPowerShell.length === 0) return;
      const run = stepNode.get("run", true);
      // A block scalar's text starts on the line after its indicator.
      const block = run?.type === "BLOCK_LITERAL" || run?.type === "BLOCK_FOLDED";
      const line = lineOf(run?.range?.[0] ?? 0) + (block ? 1 : 0);
      found.push({ file, line, shell: inPowerShell.join(","), text: step.run.replace(/\$\{\{[^}]*\}\}/g, "expression") });
    });
  }
}
console.log(JSON.stringify(found));
