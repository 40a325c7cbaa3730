// Local storage as a restart of the shell must keep it.
report("stored", localStorage.getItem("quillomark.test"));
localStorage.setItem("quillomark.test", "kept across restarts");
report("written", true);
