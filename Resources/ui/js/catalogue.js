// Fetching the catalogue from the service. Every failure becomes a sentence a
// user can act on; the page then carries on with the cached tracks.

import { readCatalogue } from "./model.js";

const timeoutMs = 10000;
const maxBytes = 64 * 1024 * 1024;

export async function fetchCatalogue(serviceUrl) {
  if (!serviceUrl) return { error: "No catalogue service is configured for this build." };

  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  let response;
  let body;
  try {
    response = await fetch(`${serviceUrl.replace(/\/+$/, "")}/api/catalogue`, {
      signal: controller.signal,
      cache: "no-store",
    });
    if (!response.ok) return { error: `The catalogue service answered with an error (HTTP ${response.status}).` };
    const length = Number(response.headers.get("Content-Length"));
    if (length > maxBytes) return { error: "The catalogue is too large to read." };
    body = await response.text();
  } catch (error) {
    return {
      error:
        error.name === "AbortError"
          ? "The catalogue service did not answer in time."
          : "The catalogue service cannot be reached.",
    };
  } finally {
    clearTimeout(timer);
  }

  let json;
  try {
    json = JSON.parse(body);
  } catch {
    return { error: "The catalogue service sent something that is not a catalogue." };
  }
  const result = readCatalogue(json);
  if (result.error) return { error: "The catalogue service sent something that is not a catalogue." };
  return result;
}
