// The page the driver works on: a form to type into and submit, and a console line with the
// shell's process id once the bridge has answered (the test build puts the console on standard
// output), so a test can tell which shell process shows it.
document.addEventListener("DOMContentLoaded", () => {
  document.getElementById("greeter").addEventListener("submit", (event) => {
    event.preventDefault();
    document.getElementById("greeting").textContent = `Hello, ${document.getElementById("name").value}`;
  });
});
window.__QUILLOMARK__.invoke("get_app_pid").then((pid) => console.log(`QMPAGE ready ${pid}`));
