// A catalogue service that misbehaves on purpose: each route answers with a
// given status, body and delay, or drops the connection.

import http from "node:http";

// routes: path -> { status, body, contentType, delayMs, drop }; allowedOrigin
// gets the CORS header, as the real service gives it to the page's origin.
export async function startRouteServer(routes, allowedOrigin) {
  const sockets = new Set();
  const server = http.createServer((req, res) => {
    const route = routes[new URL(req.url, "http://x").pathname];
    if (req.headers.origin === allowedOrigin) res.setHeader("Access-Control-Allow-Origin", allowedOrigin);
    if (!route) {
      res.writeHead(404, { "Content-Type": "application/json" });
      return res.end('{"error":"not_found"}');
    }
    setTimeout(() => {
      if (route.drop) return req.socket.destroy();
      const body = typeof route.body === "string" ? route.body : JSON.stringify(route.body);
      res.writeHead(route.status || 200, { "Content-Type": route.contentType || "application/json" });
      res.end(body);
    }, route.delayMs || 0);
  });
  server.on("connection", (s) => {
    sockets.add(s);
    s.on("close", () => sockets.delete(s));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => { for (const s of sockets) s.destroy(); server.close(resolve); }),
  };
}
