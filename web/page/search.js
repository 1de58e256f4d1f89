// What a result offers beyond its downloads: a search over all its lines, in a worker of its
// own, and the list of the lines found (all of them when nothing is searched for). Where the
// results are saved in `folder`, the matching lines are saved there too, as NAME.matching.txt.
function set_up_search(section, file_name, all, folder) {
    const query = section.querySelector(".query");
    const fold = section.querySelector(".fold");
    const matches = section.querySelector(".matches");
    const announce = announcer(section.querySelector(".found"));
    const list = line_list(section.querySelector(".list"));
    let searching = null;
    let delay = 0;
    let asked = 0;
    const start = async () => {
        if (searching) searching.terminate();
        searching = null;
        const ask = ++asked;
        const text = query.value;
        if (text === "") {
            matches.hidden = true;
            announce("");
            list.show(all);
            return;
        }
        const any_case = fold.checked;
        const needle = new TextEncoder().encode(text);
        if (any_case) {
            needle.forEach((byte, i) => {
                if (byte >= 65 && byte <= 90) needle[i] = byte + 32;
            });
        }
        let save = null;
        if (folder) {
            try {
                save = await folder.getFileHandle(`${file_name}.matching.txt`, {create: true});
            } catch (error) {
                announce(`The matching lines cannot be saved: ${error.message || error}.`);
                return;
            }
            if (ask !== asked) return;  // a newer search meanwhile
        }
        const worker = start_worker();
        searching = worker;
        announce(`Searching for “${text}”…`);
        worker.onmessage = (event) => {
            if (searching !== worker) return;
            const data = event.data;
            if (data.kind === "searching") {
                announce(`Searching for “${text}”: ${Math.floor(data.done / data.total * 100)}%`);
                return;
            }
            worker.terminate();
            searching = null;
            if (data.kind === "found") {
                announce(`${data.count.toLocaleString()} of ${all.count.toLocaleString()} ` +
                         `lines hold “${text}”.`);
                list.show({blob: data.matches, marks: data.marks, mark_every: data.mark_every,
                           count: data.count,
                           wanted: {text: any_case ? fold_ascii(text) : text, fold: any_case}});
                offer(matches, data.matches, `${file_name}.matching.txt`);
            } else {
                announce(`The search could not be done: ${data.message}.`);
            }
        };
        worker.postMessage({lines: all.blob, needle, fold: any_case, save});
    };
    const soon = () => {
        clearTimeout(delay);
        delay = setTimeout(start, search_delay_ms);
    };
    query.addEventListener("input", soon);
    fold.addEventListener("change", soon);
    section.querySelector(".search").addEventListener("submit", (event) => {
        event.preventDefault();
        clearTimeout(delay);
        start();
    });
    section.querySelector(".search").hidden = all.count === 0;
    list.show(all);
}

