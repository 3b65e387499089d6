// Starting what the browser checks need: the preview server (scripts/serve-site.py) on a free
// port of 127.0.0.1, and Debian's chromium driven by puppeteer-core (no browser download).

import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import puppeteer from "puppeteer-core";

export const root = fileURLToPath(new URL("../../", import.meta.url));

/** The browser: KEYVANE_CHROMIUM when set, else the system's chromium. */
export function chromiumPath() {
  const candidates = [process.env.KEYVANE_CHROMIUM, "/usr/bin/chromium", "/usr/bin/chromium-browser"];
  const found = candidates.find((p) => p && existsSync(p));
  if (!found) throw new Error("no chromium found: run scripts/setup.sh (it installs Debian's chromium) or set KEYVANE_CHROMIUM");
  return found;
}

export async function launchBrowser() {
  return puppeteer.launch({
    executablePath: chromiumPath(),
    headless: true,
    // --no-sandbox: the checks run as root in CI, where chromium's sandbox refuses to start.
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--hide-scrollbars=false", "--font-render-hinting=none"],
  });
}

/**
 * Starts scripts/serve-site.py on a free port and resolves with its address and a stop function.
 * @param {{fakeHost?: boolean}} [options]
 */
export function startSite({ fakeHost = true } = {}) {
  const args = [root + "scripts/serve-site.py", "--port", "0"];
  if (fakeHost) args.push("--fake-host");
  const server = spawn("python3", args, { stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => fail(new Error(`serve-site.py did not start within 10 s: ${output}`)), 10000);
    const fail = (e) => {
      clearTimeout(timer);
      server.kill();
      reject(e);
    };
    server.stderr.on("data", (d) => (output += d));
    server.on("exit", (code) => fail(new Error(`serve-site.py exited (${code}): ${output}`)));
    server.stdout.on("data", (d) => {
      output += d;
      const m = output.match(/^serving (http:\/\/127\.0\.0\.1:\d+\/)$/m);
      if (!m) return;
      clearTimeout(timer);
      server.removeAllListeners("exit");
      resolve({
        url: m[1],
        stop: () => new Promise((done) => (server.exitCode !== null ? done() : (server.on("exit", done), server.kill()))),
      });
    });
  });
}
