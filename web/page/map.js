// The map of a file: a strip whose bars show how many runs each part of the file holds, drawn
// from the marks (as they come while the file is read, and from the scan after), with the
// file's ends under it. A click, or the arrow keys, choose a place, drawn as a line in the
// text's colour: `go(span)` is called with its span. While the file is read, the part not
// read yet is drawn as a dotted line.

// A key moves the chosen place by this share of the file.
const map_step = 0.01;

// `box` holds the canvas and its scale.
function file_map(box, size, go) {
    const canvas = box.querySelector("canvas");
    let spans = 1;
    let place = null;  // the chosen place, as a share of the file, once there is one
    let marks = null;
    // A map for a file of `bytes`, with no marks yet.
    const start = (bytes) => {
        size = bytes;
        box.querySelector(".scale .end").textContent = human_bytes(size);
        spans = Math.max(span_count(size), 1);
        place = null;
        marks = null;
    };
    start(size);
    const draw = () => {
        const ratio = window.devicePixelRatio || 1;
        const width = Math.max(Math.round(canvas.clientWidth * ratio), 1);
        const height = Math.max(Math.round(canvas.clientHeight * ratio), 1);
        if (canvas.width !== width) canvas.width = width;
        if (canvas.height !== height) canvas.height = height;
        const context = canvas.getContext("2d");
        context.clearRect(0, 0, width, height);
        if (!marks) return;
        const style = getComputedStyle(canvas);
        const known = marks.length - 1;  // spans whose runs are counted
        // The runs of the spans under each column; the bars are drawn against the fullest.
        const columns = new Float64Array(width);
        for (let x = 0; x < width; ++x) {
            const from = Math.floor(x * spans / width);
            const to = Math.min(Math.max(Math.floor((x + 1) * spans / width), from + 1), known);
            columns[x] = to > from ? marks[to] - marks[from] : -1;
        }
        const fullest = Math.max(...columns.filter((value) => value > 0), 1);
        context.fillStyle = style.getPropertyValue("--bars");
        // At least a few pixels high and two wide, so that a part with any run at all shows.
        const thin = Math.max(Math.round(2 * ratio), 1);
        for (let x = 0; x < width; ++x) {
            if (columns[x] <= 0) continue;
            const bar = Math.max(Math.sqrt(columns[x] / fullest) * height, 3 * ratio);
            context.fillRect(Math.min(x, width - thin), height - bar, thin, bar);
        }
        const unread = Math.ceil(known / spans * width);
        if (unread < width) {
            context.fillStyle = style.getPropertyValue("--control");
            for (let x = unread + 2 * ratio; x < width; x += 6 * ratio) {
                context.fillRect(x, Math.floor(height / 2 - ratio), 2 * ratio, 2 * ratio);
            }
        }
        if (place === null) return;
        context.fillStyle = style.getPropertyValue("--text");
        context.fillRect(Math.min(Math.floor(place * width), width - 3 * ratio), 0, 3 * ratio,
                         height);
    };
    const choose = (share) => {
        place = Math.max(0, Math.min(share, 1));
        canvas.setAttribute("aria-valuenow", Math.round(place * 100));
        canvas.setAttribute("aria-valuetext", `${Math.round(place * 100)}% into the file, ` +
                            `at ${human_bytes(Math.floor(place * size))}`);
        draw();
        go(Math.min(Math.floor(place * spans), spans - 1));
    };
    canvas.addEventListener("click", (event) => {
        const area = canvas.getBoundingClientRect();
        choose((event.clientX - area.left) / area.width);
    });
    canvas.addEventListener("keydown", (event) => {
        const at = place || 0;
        const to = {ArrowLeft: at - map_step, ArrowRight: at + map_step, Home: 0,
                    End: 1}[event.key];
        if (to === undefined) return;
        event.preventDefault();
        choose(to);
    });
    new ResizeObserver(draw).observe(canvas);
    // The colours change with the scheme.
    matchMedia("(prefers-color-scheme: dark)").addEventListener("change", draw);
    return {
        draw(new_marks) {
            marks = new_marks;
            draw();
        },
        start,
    };
}
