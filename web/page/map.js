// The map of a file: a strip whose bars show how many runs each stretch of the file holds,
// drawn from the marks (as they come while the file is read, and from the scan after). A
// click, or the arrow keys, choose a place: `go(group)` is called with its group.

// A key moves the chosen place by this share of the file.
const map_step = 0.01;

function file_map(canvas, size, go) {
    const groups = Math.max(Math.ceil(size / group_size), 1);
    let place = null;  // the chosen place, as a share of the file, once there is one
    let marks = null;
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
        const known = marks.length - 1;  // groups whose runs are counted
        // The runs of the groups under each column; the bars are drawn against the fullest.
        const columns = new Float64Array(width);
        for (let x = 0; x < width; ++x) {
            const from = Math.floor(x * groups / width);
            const to = Math.min(Math.max(Math.floor((x + 1) * groups / width), from + 1), known);
            columns[x] = to > from ? marks[to] - marks[from] : -1;
        }
        const fullest = Math.max(...columns.filter((value) => value > 0), 1);
        context.fillStyle = style.getPropertyValue("--accent");
        for (let x = 0; x < width; ++x) {
            if (columns[x] <= 0) continue;
            // At least a few pixels, so that a stretch with any run at all shows.
            const bar = Math.max(Math.sqrt(columns[x] / fullest) * height, 3 * ratio);
            context.fillRect(x, height - bar, 1, bar);
        }
        if (place === null) return;
        context.fillStyle = style.getPropertyValue("--bad");
        context.fillRect(Math.min(Math.floor(place * width), width - 2 * ratio), 0, 2 * ratio, height);
    };
    const choose = (share) => {
        place = Math.max(0, Math.min(share, 1));
        canvas.setAttribute("aria-valuenow", Math.round(place * 100));
        canvas.setAttribute("aria-valuetext", `${Math.round(place * 100)}% into the file`);
        draw();
        go(Math.min(Math.floor(place * groups), groups - 1));
    };
    canvas.addEventListener("click", (event) => {
        const box = canvas.getBoundingClientRect();
        choose((event.clientX - box.left) / box.width);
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
    return {
        draw(new_marks) {
            marks = new_marks;
            draw();
        },
    };
}
