// Type-checks the page's sources: generates the client code, then runs tsc --noEmit over
// tsconfig.json. Exits with tsc's status, so CTest sees every type error.
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { generate, webDir } from "./codegen.mjs";

generate();
const tsc = join(webDir, "node_modules", "typescript", "bin", "tsc");
const run = spawnSync(process.execPath, [tsc, "--noEmit", "-p", webDir], { stdio: "inherit" });
process.exit(run.status ?? 1);
