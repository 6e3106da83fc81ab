#!/usr/bin/env node
// Differential test of nl::url against the reference implementation whatwg-url@17.1.2 (npm).
//
//   node tools/url-diff/url-diff.mjs --driver=PATH [--count=N] [--seed=S] [--cache=DIR] [--show=K]
//
// Generates N inputs shaped like the URLs the programs build (mDNS host names with UTF-8 and odd characters,
// IPv4 and IPv6 forms, ports, TXT paths with spaces, "\", "..", "%", "?", "#", "^" and non-ASCII; a fifth of
// them also go through the port setter), runs each through whatwg-url and through the C++ driver
// (url_diff_driver), and compares href and every component, or failure. Exit status 0 when they all agree.
// whatwg-url is installed into DIR (default: $XDG_CACHE_HOME or ~/.cache, then netlantern-url-diff) on first
// use; Node's built-in URL is never used, it predates parts of the current Standard.

import { spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import { existsSync, readFileSync } from "node:fs";
import { homedir } from "node:os";
import { join, resolve } from "node:path";

const WHATWG_URL = "17.1.2";
const TR46 = "6.0.0";  // Unicode 17.0, the IDNA data the parser's text layer and the WPT data use
const FIELDS = ["href", "protocol", "username", "password", "host", "hostname", "port", "pathname",
  "search", "hash", "origin"];

function options() {
  const out = { count: 100000, seed: 1, show: 20, driver: null,
    cache: join(process.env.XDG_CACHE_HOME || join(homedir(), ".cache"), "netlantern-url-diff") };
  for (const arg of process.argv.slice(2)) {
    const m = /^--(\w+)=(.*)$/s.exec(arg);
    if (!m || !(m[1] in out)) throw new Error(`unknown argument ${arg}`);
    out[m[1]] = ["count", "seed", "show"].includes(m[1]) ? Number(m[2]) : m[2];
  }
  if (!out.driver) throw new Error("--driver=PATH is required");
  return out;
}

// whatwg-url and tr46 pinned, installed into the cache directory (never into the repository).
function loadReference(cache) {
  const dir = join(cache, "node_modules", "whatwg-url");
  const version = (name) => {
    const file = join(cache, "node_modules", name, "package.json");
    return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")).version : null;
  };
  if (version("whatwg-url") !== WHATWG_URL || version("tr46") !== TR46) {
    const npm = spawnSync("npm", ["install", "--prefix", cache, "--no-audit", "--no-fund", "--no-save",
      "--loglevel=error", `whatwg-url@${WHATWG_URL}`, `tr46@${TR46}`], { stdio: "inherit" });
    if (npm.status !== 0) throw new Error("npm install failed");
  }
  if (version("whatwg-url") !== WHATWG_URL || version("tr46") !== TR46) {
    throw new Error(`need whatwg-url ${WHATWG_URL} with tr46 ${TR46} in ${cache}`);
  }
  return createRequire(import.meta.url)(resolve(dir)).URL;
}

// mulberry32: small, seeded, reproducible.
function rng(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n) => Math.floor(next() * n);
  const pick = (list) => list[int(list.length)];
  const chance = (p) => next() < p;
  const repeat = (min, max, fn) => Array.from({ length: min + int(max - min + 1) }, fn).join("");
  return { int, pick, chance, repeat };
}

// Characters that make host names and paths interesting: separators, forbidden code points, percent forms,
// IDNA mappings (case, fullwidth, ß, ligatures, ideographic full stop), ignored and joiner code points,
// bidi letters, combining marks, emoji, a lone surrogate.
const ODD = [" ", "_", "%", "%41", "%2e", "%2E", "%zz", "%25", "%00", "%C3%A9", "%ff", "@", ":", "[", "]",
  "<", ">", "^", "|", "\\", "#", "?", "/", "\t", "\n", "\x00", "\x7f", "~", "!", "$", "&", "'", "(", ")",
  "*", "+", ",", ";", "=", "`", "{", "}", "\"", ".", ".."];
const UNICODE = ["é", "É", "ü", "Ü", "ß", "ẞ", "ı", "İ", "ς", "Σ", "ж", "Ж", "中", "文", "日本", "ﬀ", "ℌ",
  "．", "。", "｡", "Ａ", "１", "＜", "／", "\u00ad", "\u200b", "\u200c", "\u200d", "\u2060", "\ufeff",
  "\u0301", "\u0308", "א", "ב", "ا", "ي", "٣", "۳", "\u05d0\u05d1", "🙂", "☃", "\ufffd", "\ud800", "Ⅻ",
  "⒈", "㎏", "ǅ", "\u0345", "ᾳ", "\u3164", "\u115f", "\u180e", "\u{e0100}", "\u{1d400}", "\u{32b9a}"];
const LABELS = ["kitchen-nas", "Printer", "my-device", "NAS", "router", "HP-LaserJet-4", "xn--mnchen-3ya",
  "xn--", "xn--a", "xn--zca", "xn--a-ecp.ru", "xn--1ch", "a", "b1", "0", "09", "0x", "0x1f", "1e3", "local",
  "LOCAL", "www", "example", "münchen", "bücher", "straße", "café", "日本語", "παράδειγμα", "пример", "مثال",
  "דוגמה", "-lead", "trail-", "a--b", "ab--cd"];

function generator(r) {
  const label = () => {
    if (r.chance(0.5)) return r.pick(LABELS);
    const alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-";
    return r.repeat(1, 12, () => r.chance(0.06) ? r.pick(r.chance(0.5) ? ODD : UNICODE) : alphabet[r.int(alphabet.length)]);
  };
  const hostName = () => {
    let name = r.repeat(1, 4, () => label() + ".").slice(0, -1);
    if (r.chance(0.5)) name += r.pick([".local", ".local.", ".LOCAL", ".", "..", ".lan", ".home.arpa"]);
    if (r.chance(0.1)) name = r.pick(["", ".", "...", "@", ":", "%", "a%2Eb", "%00"]) + name;
    return name;
  };
  const ipv4Part = () => r.pick([
    () => String(r.int(256)), () => String(r.int(70000)), () => "0x" + r.int(256).toString(16),
    () => "0X" + r.int(256).toString(16).toUpperCase(), () => "0" + r.int(256).toString(8), () => "0",
    () => "0x", () => "00", () => String(r.int(2 ** 32 + 10)), () => "08", () => "0x1g", () => "",
    () => "9".repeat(1 + r.int(25))])();
  const ipv4 = () => {
    if (r.chance(0.5)) return [1, 2, 3, 4].map(() => String(r.int(256))).join(".") + (r.chance(0.1) ? "." : "");
    return r.repeat(1, 5, () => ipv4Part() + ".").slice(0, r.chance(0.85) ? -1 : undefined);
  };
  const ipv6 = () => {
    const piece = () => r.int(65536).toString(16)[r.chance(0.2) ? "toUpperCase" : "toLowerCase"]();
    const pieces = Array.from({ length: 8 }, () => (r.chance(0.4) ? "0" : piece()));
    let text = pieces.join(":");
    if (r.chance(0.5)) text = text.replace(/(^|:)0(:0)+(:|$)/, "::");
    if (r.chance(0.2)) text = "::ffff:" + [1, 2, 3, 4].map(() => String(r.int(300))).join(".");
    if (r.chance(0.1)) text = r.pick(["::1", "::", "1::", "fe80::1%25eth0", "1:2:3:4:5:6:7:8:9", ":1",
      "1::2::3", "::1.2.3", "::01.2.3.4", "g::"]);
    return "[" + text + (r.chance(0.05) ? "" : "]");
  };
  const host = () => {
    const kind = r.int(10);
    if (kind < 6) return hostName();
    if (kind < 9) return ipv4();
    return ipv6();
  };
  const port = () => (r.chance(0.5) ? "" : r.pick([
    () => ":", () => ":80", () => ":443", () => ":" + r.int(65536), () => ":" + r.int(65536),
    () => ":" + r.int(70000), () => ":0" + r.int(100), () => ":8o", () => ":" + "0".repeat(r.int(8)) + "8080",
    () => ":99999999999999999999"])());
  const word = () => r.pick(["admin", "ui", "index.html", "a b", "cgi-bin", "status", "x", "%5C", "a%20b"]);
  const dots = () => r.pick([".", "..", "%2e", "%2E%2e", ".%2e", "%2e.", "%2e%2", "..."]);
  const pathSegment = () => r.repeat(0, 5, () => r.pick([word, word, word, () => r.pick(ODD),
    () => r.pick(ODD), () => r.pick(UNICODE), dots, dots])());
  const path = () => {
    if (r.chance(0.15)) return "";
    let text = r.repeat(1, 5, () => r.pick(["/", "/", "/", "\\", "//"]) + pathSegment());
    if (r.chance(0.2)) text += "?" + pathSegment() + r.pick(["", "&b=c d", "'x'", "^", "#"]);
    if (r.chance(0.15)) text += "#" + pathSegment() + r.pick(["", "`", "#", "^"]);
    return text;
  };
  const userinfo = () => (r.chance(0.93) ? "" : r.pick(["user@", "u:p@", ":@", "a@b@", "u s:p:w@", "é@",
    "@", "u%40:x@"]));
  const scheme = () => {
    let text = r.pick(["http", "https", "http", "https", "HTTP", "HttPs"]);
    text += r.chance(0.92) ? "://" : r.pick([":", ":/", ":\\\\", ":///", ":/\\", ":\\/"]);
    if (r.chance(0.03)) text = r.pick([" ", "\t", "\x01", "\n "]) + text;
    return text;
  };
  const portValue = () => r.pick([
    () => String(r.int(65536)), () => String(r.int(65536)), () => "80", () => "443", () => "",
    () => String(65536 + r.int(1000)), () => r.int(65536) + r.pick(["x", "/a", "?", "#", "\\", " "]),
    () => "\t" + r.int(100), () => "abc", () => " 80", () => "0"])();

  return () => {
    let input = scheme() + userinfo() + host() + port() + path();
    if (r.chance(0.02)) input += r.pick([" ", "\x00", "\t", "\x1f"]);
    if (r.chance(0.2)) return { input, port: portValue() };
    return { input };
  };
}

function referenceResult(URL, { input, port }) {
  let url;
  try {
    url = new URL(input);
  } catch {
    return { failure: true };
  }
  if (port !== undefined) url.port = port;
  return Object.fromEntries(FIELDS.map((k) => [k, url[k]]));
}

function hex(text) {
  return Buffer.from(text, "utf8").toString("hex");  // a lone surrogate becomes U+FFFD, as in a URL
}

function runDriver(driver, cases) {
  const lines = cases.map((c) => hex(c.input) + (c.port !== undefined ? " " + hex(c.port) : "")).join("\n");
  const run = spawnSync(driver, [], { input: lines + "\n", maxBuffer: 1 << 30 });
  if (run.status !== 0) throw new Error(`driver failed: ${run.stderr}`);
  const out = run.stdout.toString("utf8").split("\n").filter((l) => l !== "").map((l) => JSON.parse(l));
  if (out.length !== cases.length) throw new Error(`driver gave ${out.length} lines for ${cases.length}`);
  return out;
}

function main() {
  const opts = options();
  const URL = loadReference(opts.cache);
  const r = rng(opts.seed);
  const next = generator(r);
  const stats = { inputs: 0, parsed: 0, failed: 0, portSet: 0, nonAscii: 0, differences: 0 };
  const errors = new Map();
  const batch = 20000;
  for (let done = 0; done < opts.count; done += batch) {
    const cases = Array.from({ length: Math.min(batch, opts.count - done) }, next);
    const ours = runDriver(resolve(opts.driver), cases);
    cases.forEach((c, i) => {
      const want = referenceResult(URL, c);
      const got = ours[i];
      stats.inputs++;
      if (c.port !== undefined) stats.portSet++;
      if (/[^\x00-\x7f]/.test(c.input)) stats.nonAscii++;
      if (got.failure) {
        stats.failed++;
        errors.set(got.error, (errors.get(got.error) || 0) + 1);
      } else {
        stats.parsed++;
      }
      const same = want.failure ? got.failure === true
        : !got.failure && FIELDS.every((k) => got[k] === want[k]);
      if (!same) {
        if (stats.differences++ < opts.show) {
          console.log("DIFF", JSON.stringify(c), "\n  whatwg-url:", JSON.stringify(want),
            "\n  nl::url:   ", JSON.stringify(got));
        }
      }
    });
  }
  console.log(`whatwg-url ${WHATWG_URL} (tr46 ${TR46}), seed ${opts.seed}: ${stats.inputs} inputs ` +
    `(${stats.nonAscii} with non-ASCII, ${stats.portSet} through the port setter), ` +
    `${stats.parsed} parsed, ${stats.failed} failures, ${stats.differences} differences`);
  console.log("failure texts:", JSON.stringify(Object.fromEntries([...errors].sort((a, b) => b[1] - a[1]))));
  process.exit(stats.differences === 0 ? 0 : 1);
}

main();
