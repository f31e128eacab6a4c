// Catalogue services for the page's tests: the real demo service over a
// content folder, or a route server with a body of any shape.

import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { startCatalogueService } from "../../../tools/catalogue-service/server.mjs";
import { catalogueBody, trackMeta, writeContent } from "./content.mjs";
import { startRouteServer } from "./routeServer.mjs";

// The demo service over `count` generated tracks (plus `extra` metas).
export function demoCatalogue(count, extra = []) {
  return async (pageOrigin) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "zarnu-page-content-"));
    writeContent(dir, [...Array.from({ length: count }, (_, i) => trackMeta(i)), ...extra]);
    const service = await startCatalogueService({ contentDir: dir, allowedOrigins: [pageOrigin] });
    return {
      url: service.baseUrl,
      close: async () => {
        await service.close();
        fs.rmSync(dir, { recursive: true, force: true });
      },
    };
  };
}

// A catalogue answer of the given route shape at /api/catalogue.
export function servedCatalogue(route) {
  return async (pageOrigin) => {
    const server = await startRouteServer({ "/api/catalogue": route }, pageOrigin);
    return { url: server.url, close: server.close };
  };
}

export function generatedCatalogue(count, edit) {
  return servedCatalogue({ body: catalogueBody(count, "http://127.0.0.1:9", edit) });
}

// An address where nothing answers.
export function unreachableCatalogue() {
  return async () => ({ url: "http://127.0.0.1:9", close: async () => {} });
}
