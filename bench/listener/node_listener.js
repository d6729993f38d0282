// The same job in Node.js for comparison: store the body, print its WAKEUP line, answer 200.
const http = require("http");
const port = Number(process.argv[2]);
let pending = [];

http.createServer((req, res) => {
  if (req.url === "/wakeup" && req.method === "POST") {
    const chunks = [];
    req.on("data", (chunk) => chunks.push(chunk));
    req.on("end", () => {
      const body = Buffer.concat(chunks);
      pending.push(body);
      process.stdout.write(Buffer.concat([Buffer.from("WAKEUP "), body, Buffer.from("\n")]));
      res.end();
    });
  } else if (req.url === "/pending" && req.method === "GET") {
    const taken = pending;
    pending = [];
    res.setHeader("Content-Type", "application/json");
    res.end("[" + taken.map((b) => b.toString()).join(",") + "]\n");
  } else {
    res.statusCode = 404;
    res.end("404 page not found\n");
  }
}).listen(port, "127.0.0.1");
