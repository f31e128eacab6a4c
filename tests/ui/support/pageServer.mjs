// Serves the page's folder and the native side's data endpoints the way the
// plug-in's resource provider does, from a state object the test changes.

import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const uiRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../Resources/ui");

const mime = { ".html": "text/html", ".css": "text/css", ".js": "application/javascript", ".json": "application/json", ".svg": "image/svg+xml", ".png": "image/png" };

export function defaultNativeState() {
  return {
    settings: {
      onboardingCompleted: true,
      sidebarSide: "right",
      theme: "dark",
      language: "en",
      accessToken: "",
      refreshToken: "",
      filterStateJson: "",
      uiScale: 1,
    },
    persisted: { at: "", rt: "", filterState: "", currentTrackId: "", isPlaying: false },
    systemInfo: { abletonVersion: "", os: "Linux", cpu: "x86_64", pluginVersion: "1.0.18", sessionId: "test" },
    cachedIds: [],
    tonalities: {},
    cachedTracks: [],
    peaks: [],
    log: "[STARTUP] test log line\n",
    requests: [],
  };
}

export async function startPageServer(native = defaultNativeState()) {
  const endpoints = {
    "api/global-settings.json": () => native.settings,
    "api/persisted-state.json": () => native.persisted,
    "api/system-info.json": () => native.systemInfo,
    "api/cached-track-ids": () => native.cachedIds,
    "api/cached-tracks-tonalities.json": () => native.tonalities,
    "api/cached-tracks.json": () => native.cachedTracks,
    "api/waveform-peaks": () => native.peaks,
  };

  const server = http.createServer((req, res) => {
    const relative = decodeURIComponent(new URL(req.url, "http://x").pathname).replace(/^\/+/, "");
    native.requests.push(relative);
    if (native.stall && relative.startsWith("api/")) return; // never answers
    if (endpoints[relative]) {
      res.writeHead(200, { "Content-Type": "application/json" });
      return res.end(JSON.stringify(endpoints[relative]()));
    }
    if (relative === "api/diagnostics-log") {
      res.writeHead(200, { "Content-Type": "text/plain" });
      return res.end(native.log);
    }
    const file = path.resolve(uiRoot, relative || "index.html");
    if (!file.startsWith(uiRoot + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, { "Content-Type": mime[path.extname(file)] || "application/octet-stream" });
    fs.createReadStream(file).pipe(res);
  });
  const sockets = new Set();
  server.on("connection", (socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const url = `http://127.0.0.1:${server.address().port}`;
  return { url, native, close: () =>
      new Promise((resolve) => {
        for (const socket of sockets) socket.destroy();
        server.close(resolve);
      }), };
}
