// A real HTTP server on a free loopback port whose answers a test scripts per route, standing in
// for the backend where a test needs answers the real one cannot be made to give (a 500 with a
// long body, no browser name, a hang). Requests are recorded with their headers and bodies.
import { createServer, type IncomingHttpHeaders, type Server } from "node:http";
import type { AddressInfo } from "node:net";

export interface ScriptedAnswer {
  status?: number;
  body?: unknown;
  // Sent as is (no JSON encoding); wins over `body`.
  text?: string;
  // Never answers (the connection stays open until the server closes).
  hang?: boolean;
}

export interface RecordedRequest {
  method: string;
  path: string;
  headers: IncomingHttpHeaders;
  body: string;
}

export interface ScriptedBackend {
  url: string;
  requests: RecordedRequest[];
  answer(route: string, answer: ScriptedAnswer | ((request: RecordedRequest) => ScriptedAnswer)): void;
  close(): Promise<void>;
}

export async function startScriptedBackend(): Promise<ScriptedBackend> {
  const routes = new Map<string, ScriptedAnswer | ((request: RecordedRequest) => ScriptedAnswer)>();
  const requests: RecordedRequest[] = [];
  const server: Server = createServer((request, response) => {
    let body = "";
    request.on("data", (chunk: Buffer) => (body += chunk.toString("utf8")));
    request.on("end", () => {
      const recorded: RecordedRequest = {
        method: request.method ?? "GET",
        path: request.url ?? "/",
        headers: request.headers,
        body,
      };
      requests.push(recorded);
      const scripted = routes.get(`${recorded.method} ${recorded.path}`);
      const answer = typeof scripted === "function" ? scripted(recorded) : scripted;
      if (!answer) {
        response.writeHead(404, { "Content-Type": "application/json" }).end('{"detail":"Not Found"}');
        return;
      }
      if (answer.hang) return;
      const text = answer.text ?? (answer.body === undefined ? "" : JSON.stringify(answer.body));
      response.writeHead(answer.status ?? 200, { "Content-Type": "application/json" }).end(text);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    answer: (route, answer) => routes.set(route, answer),
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
