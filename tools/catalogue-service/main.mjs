#!/usr/bin/env node
// Usage: main.mjs --content <dir> [--port 8765] [--host 127.0.0.1]
//                 [--allow-origin juce://juce.backend]... [--record <file.jsonl>]
// Prints one line "catalogue-service: listening on <baseUrl> (<n> tracks)" once
// it answers, then serves until SIGINT or SIGTERM.

import { defaultAllowedOrigin, startCatalogueService } from "./server.mjs";

function parseArguments(argv) {
  const options = { allowedOrigins: [] };
  for (let i = 0; i < argv.length; ++i) {
    const name = argv[i];
    const value = argv[i + 1];
    const take = () => {
      if (value === undefined) throw new Error(`${name} needs a value`);
      ++i;
      return value;
    };
    if (name === "--content") options.contentDir = take();
    else if (name === "--port") options.port = Number(take());
    else if (name === "--host") options.host = take();
    else if (name === "--allow-origin") options.allowedOrigins.push(take());
    else if (name === "--record") options.recordFile = take();
    else throw new Error(`unknown argument ${name}`);
  }
  if (!options.contentDir) throw new Error("--content <dir> is required");
  if (options.port !== undefined && !(Number.isInteger(options.port) && options.port >= 0 && options.port < 65536))
    throw new Error("--port needs a port number");
  if (options.allowedOrigins.length === 0) options.allowedOrigins.push(defaultAllowedOrigin);
  return options;
}

let options;
try {
  options = parseArguments(process.argv.slice(2));
} catch (error) {
  console.error(`catalogue-service: ${error.message}`);
  process.exit(2);
}

const log = (line) => console.error(`catalogue-service: ${line}`);
const service = await startCatalogueService({ ...options, log }).catch((error) => {
  log(`cannot start: ${error.message}`);
  process.exit(1);
});

console.log(`catalogue-service: listening on ${service.baseUrl} (${service.tracks.length} tracks)`);

const stop = () => service.close().then(() => process.exit(0));
process.on("SIGINT", stop);
process.on("SIGTERM", stop);
