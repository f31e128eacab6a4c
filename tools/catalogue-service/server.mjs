// The demo catalogue service: the catalogue, its renders and downloads, and the
// two telemetry paths, which record what arrives. Loopback only.

import fs from "node:fs";
import http from "node:http";
import path from "node:path";

import { buildCatalogue, isPlainFileName, isTrackId } from "./catalogue.mjs";

export const defaultAllowedOrigin = "juce://juce.backend";
export const telemetryPaths = ["/api/track/event", "/api/diagnostic-logs/zarnu-logs"];
const maxTelemetryBytes = 1024 * 1024;

const contentTypes = { ".ogg": "audio/ogg", ".zip": "application/zip", ".alc": "application/octet-stream" };

function send(res, status, body, contentType = "application/json") {
  const bytes = Buffer.isBuffer(body) ? body : Buffer.from(typeof body === "string" ? body : JSON.stringify(body));
  res.writeHead(status, { "Content-Type": contentType, "Content-Length": bytes.length });
  res.end(res.req.method === "HEAD" ? undefined : bytes);
}

const notFound = (res) => send(res, 404, { error: "not_found" });

function sendFile(res, file, extraHeaders = {}) {
  fs.stat(file, (error, stat) => {
    if (error || !stat.isFile()) return notFound(res);
    res.writeHead(200, {
      "Content-Type": contentTypes[path.extname(file).toLowerCase()] || "application/octet-stream",
      "Content-Length": stat.size,
      ...extraHeaders,
    });
    if (res.req.method === "HEAD") return res.end();
    const stream = fs.createReadStream(file);
    stream.on("error", () => res.destroy());
    stream.pipe(res);
  });
}

function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on("data", (chunk) => {
      size += chunk.length;
      if (size > limit) {
        reject(Object.assign(new Error("body too large"), { status: 413 }));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on("end", () => resolve(Buffer.concat(chunks)));
    req.on("error", reject);
  });
}

// Options: contentDir, host (127.0.0.1), port (0 = any free one),
// allowedOrigins (the page's origin), recordFile (JSON lines, optional), log.
export async function startCatalogueService(options) {
  const host = options.host || "127.0.0.1";
  const allowedOrigins = new Set(options.allowedOrigins || [defaultAllowedOrigin]);
  const log = options.log || (() => {});
  const received = [];

  let catalogueBody = null; // until the content has been read
  let trackIds = new Set();
  let trackFiles = new Map();

  const server = http.createServer(async (req, res) => {
    const origin = req.headers.origin;
    if (origin !== undefined && allowedOrigins.has(origin)) {
      res.setHeader("Access-Control-Allow-Origin", origin);
      res.setHeader("Vary", "Origin");
    }
    res.setHeader("X-Content-Type-Options", "nosniff");

    let url;
    try {
      url = new URL(req.url, "http://localhost");
    } catch {
      return send(res, 400, { error: "bad_request" });
    }
    const parts = url.pathname.split("/").slice(1).map((p) => {
      try {
        return decodeURIComponent(p);
      } catch {
        return null;
      }
    });

    if (req.method === "OPTIONS") {
      if (origin === undefined || !allowedOrigins.has(origin)) return send(res, 403, { error: "origin_not_allowed" });
      res.writeHead(204, {
        "Access-Control-Allow-Methods": "GET, HEAD, POST",
        "Access-Control-Allow-Headers": "Content-Type",
        "Access-Control-Max-Age": "600",
      });
      return res.end();
    }

    if (req.method === "POST") {
      if (!telemetryPaths.includes(url.pathname)) return notFound(res);
      try {
        const body = (await readBody(req, maxTelemetryBytes)).toString("utf8");
        let json = null;
        try {
          json = JSON.parse(body);
        } catch {
          // recorded as text: a malformed report is worth seeing too
        }
        const record = {
          path: url.pathname,
          receivedAt: new Date().toISOString(),
          contentType: req.headers["content-type"] || "",
          json,
          body: json === null ? body : undefined,
        };
        received.push(record);
        if (options.recordFile) fs.appendFileSync(options.recordFile, JSON.stringify(record) + "\n");
        log(`telemetry ${url.pathname} ${body.length} bytes`);
        return send(res, 200, { ok: true });
      } catch (error) {
        return send(res, error.status || 400, { error: "bad_body" });
      }
    }

    if (req.method !== "GET" && req.method !== "HEAD") return send(res, 405, { error: "method_not_allowed" });

    if (url.pathname === "/api/catalogue")
      return catalogueBody ? send(res, 200, catalogueBody) : send(res, 503, { error: "starting" });
    if (url.pathname === "/api/received") return send(res, 200, received);

    // /renders/<trackId>/<bpm>.ogg
    if (parts.length === 3 && parts[0] === "renders" && isTrackId(parts[1]) && trackIds.has(parts[1])) {
      const match = /^([0-9]{1,3})\.ogg$/.exec(parts[2] || "");
      if (!match) return notFound(res);
      return sendFile(res, path.join(options.contentDir, "tracks", parts[1], "renders", `${Number(match[1])}.ogg`));
    }

    // /downloads/<trackId>/<fileName>: only the track's own download
    if (parts.length === 3 && parts[0] === "downloads" && isTrackId(parts[1]) && isPlainFileName(parts[2])) {
      if (trackFiles.get(parts[1]) !== parts[2]) return notFound(res);
      const file = path.join(options.contentDir, "tracks", parts[1], "download", parts[2]);
      return sendFile(res, file, { "Content-Disposition": `attachment; filename="${encodeURIComponent(parts[2])}"` });
    }

    return notFound(res);
  });

  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(options.port || 0, host, resolve);
  });

  const baseUrl = `http://${host}:${server.address().port}`;
  const { tracks, skipped } = buildCatalogue(options.contentDir, baseUrl);
  for (const s of skipped) log(`skipped ${s.folder}: ${s.reason}`);
  catalogueBody = Buffer.from(JSON.stringify({ version: 1, tracks }));
  trackIds = new Set(tracks.map((t) => t.id));
  trackFiles = new Map(tracks.map((t) => [t.id, t.fileName]));

  return {
    baseUrl,
    tracks,
    skipped,
    received,
    close: () =>
      new Promise((resolve) => {
        server.close(resolve);
        server.closeAllConnections?.();
      }),
  };
}
