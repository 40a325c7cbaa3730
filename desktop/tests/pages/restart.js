// Counts the page's runs in local storage and restarts the shell after the first.
const runs = Number(localStorage.getItem("quillomark.test.runs") || "0") + 1;
localStorage.setItem("quillomark.test.runs", String(runs));
report("run", runs);
if (runs === 1) bridge.invoke("plugin:process|restart");
