// What the person does: choosing or dropping files, and Stop.

$("chooser").addEventListener("change", () => {
    const files = [...$("chooser").files];
    // Emptied, so that choosing the same file again (changed or not) is a new choice.
    $("chooser").value = "";
    take_files(files);
});
$("stop").addEventListener("click", () => {
    if (!current) return;
    const name = named(current.file.name);
    for (const left of waiting) left.entry.state("not read: stopped");
    waiting.length = 0;
    stop_current(`Stopped: ${name} was not scanned to its end, and nothing of it is kept.`);
});
const zone = $("drop-zone");
zone.addEventListener("keydown", (event) => {
    if (event.key === "Enter" || event.key === " ") {
        event.preventDefault();
        $("chooser").click();
    }
});
zone.addEventListener("click", () => $("chooser").click());
for (const name of ["dragenter", "dragover"]) {
    zone.addEventListener(name, (event) => {
        event.preventDefault();
        zone.classList.add("over");
    });
}
for (const name of ["dragleave", "drop"]) {
    zone.addEventListener(name, () => zone.classList.remove("over"));
}
zone.addEventListener("drop", (event) => {
    event.preventDefault();
    // Only a dropped item tells whether it is a folder, and only during the drop.
    const folders = [...event.dataTransfer.items].filter((item) => item.kind === "file")
        .map((item) => Boolean(item.webkitGetAsEntry && item.webkitGetAsEntry()?.isDirectory));
    take_files([...event.dataTransfer.files], folders);
});
