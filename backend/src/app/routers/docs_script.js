// Renders /openapi.json as a list of operations grouped by tag. Text from the description is
// only ever set as text, never parsed as markup.
"use strict";

const METHODS = ["get", "put", "post", "delete", "options", "head", "patch", "trace"];

function element(tag, options = {}, children = []) {
  const node = document.createElement(tag);
  if (options.className) node.className = options.className;
  if (options.text !== undefined) node.textContent = options.text;
  for (const child of children) node.appendChild(child);
  return node;
}

function resolve(schema, components) {
  if (schema && typeof schema.$ref === "string") {
    const name = schema.$ref.split("/").pop();
    const target = ((components || {}).schemas || {})[name];
    if (target) return resolve(target, components);
  }
  return schema;
}

function schemaBlock(schema, components) {
  return element("pre", { text: JSON.stringify(resolve(schema, components), null, 2) });
}

function table(headings, rows) {
  const head = element("tr", {}, headings.map((text) => element("th", { text })));
  return element("table", {}, [element("thead", {}, [head]), element("tbody", {}, rows)]);
}

function contentRows(content, components) {
  return Object.entries(content || {}).map(([type, media]) =>
    element("tr", {}, [element("td", { text: type }), element("td", {}, [schemaBlock(media.schema, components)])]));
}

function operationView(path, method, operation, components) {
  const summary = element("summary", {}, [
    element("span", { className: "method " + method, text: method }),
    element("span", { className: "path", text: path }),
    element("span", { text: operation.summary || "" }),
  ]);
  if (operation.security && operation.security.length) {
    summary.appendChild(element("span", { className: "lock", text: "needs a bearer token" }));
  }
  const body = element("div", { className: "body" });
  if (operation.description) body.appendChild(element("p", { text: operation.description }));
  const parameters = operation.parameters || [];
  if (parameters.length) {
    body.appendChild(element("h3", { text: "Parameters" }));
    body.appendChild(table(["Name", "In", "Required", "Description", "Schema"], parameters.map((p) =>
      element("tr", {}, [
        element("td", { text: p.name }), element("td", { text: p.in }),
        element("td", { text: p.required ? "yes" : "no" }), element("td", { text: p.description || "" }),
        element("td", {}, [schemaBlock(p.schema, components)]),
      ]))));
  }
  if (operation.requestBody) {
    body.appendChild(element("h3", { text: "Request body" }));
    body.appendChild(table(["Media type", "Schema"], contentRows(operation.requestBody.content, components)));
  }
  body.appendChild(element("h3", { text: "Responses" }));
  body.appendChild(table(["Status", "Description", "Body"], Object.entries(operation.responses || {}).map(
    ([status, response]) => element("tr", {}, [
      element("td", { text: status }), element("td", { text: response.description || "" }),
      element("td", {}, contentRows(response.content, components).map((row) => element("table", {}, [row]))),
    ]))));
  return element("details", {}, [summary, body]);
}

function render(description) {
  const info = description.info || {};
  document.title = (info.title || "API") + " — API documentation";
  document.getElementById("title").textContent = info.title || "API documentation";
  document.getElementById("version").textContent =
    "version " + (info.version || "?") + " · OpenAPI " + (description.openapi || "?");
  const groups = new Map();
  for (const [path, item] of Object.entries(description.paths || {})) {
    for (const method of METHODS) {
      if (!item[method]) continue;
      const tag = (item[method].tags || ["other"])[0];
      if (!groups.has(tag)) groups.set(tag, []);
      groups.get(tag).push(operationView(path, method, item[method], description.components));
    }
  }
  const main = document.getElementById("operations");
  main.replaceChildren();
  for (const [tag, views] of groups) {
    main.appendChild(element("h2", { text: tag }));
    for (const view of views) main.appendChild(view);
  }
}

fetch("/openapi.json")
  .then((response) => {
    if (!response.ok) throw new Error("the server answered " + response.status);
    return response.json();
  })
  .then(render)
  .catch((error) => {
    const main = document.getElementById("operations");
    main.replaceChildren(element("p", { className: "error", text: "Cannot load /openapi.json: " + error.message }));
  });
