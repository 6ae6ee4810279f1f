// The placeholder page: runs two commands through the shell's page interface and shows what came back, so a
// native-only build proves the chain window -> page -> bridge -> dispatcher -> page.

const shell = () => window.__KORVALIN__;

async function call(cmd, args = {}) {
  try {
    return { ok: true, value: await shell().invoke(cmd, args) };
  } catch (error) {
    return { ok: false, error: String(error) };
  }
}

function row(list, id, name, result) {
  const dt = document.createElement("dt");
  dt.textContent = name;
  const dd = document.createElement("dd");
  dd.id = id;
  dd.dataset.ok = String(result.ok);
  if (result.ok) {
    dd.textContent = JSON.stringify(result.value);
  } else {
    dd.textContent = result.error;
    dd.className = "failed";
  }
  list.append(dt, dd);
}

async function main() {
  const root = document.getElementById("root");
  const title = document.createElement("h1");
  title.textContent = "Korvalin";
  const list = document.createElement("dl");
  root.append(title, list);

  if (!shell()) {
    row(list, "shell", "shell", { ok: false, error: "the page interface is missing" });
    root.dataset.ready = "true";
    return;
  }
  row(list, "initial-cwd", "take_initial_cwd", await call("take_initial_cwd"));
  row(list, "context-menu", "context_menu_installed", await call("context_menu_installed"));
  root.dataset.ready = "true";
}

main();
