// Reports that a page sends again and again under one name. The dev server keeps the last
// body it has received under each name, and requests sent side by side may reach it in any
// order, so an older report could land after a newer one and stay there. The reporter sends
// one request at a time; values given while one is on its way replace each other, and only
// the newest goes next.
function latestReporter(name) {
  var sending = false;
  var next = null;
  var send = function (body) {
    sending = true;
    fetch('/__report/' + name, { method: 'POST', body: body })
      .catch(function () {})
      .then(function () {
        sending = false;
        if (next !== null) {
          var body = next;
          next = null;
          send(body);
        }
      });
  };
  return function (text) {
    if (sending) next = text;
    else send(text);
  };
}

// A single report, and what a promise came to, in the form the tests compare.
function postReport(name, value) {
  return fetch('/__report/' + name, { method: 'POST', body: JSON.stringify(value) });
}

async function settle(promise) {
  try { return { resolved: await promise }; } catch (e) { return { rejected: String(e), type: typeof e }; }
}

// The value posted under a name, once the test has posted one: a plan, or the word to go on.
async function reportOnceIn(name) {
  for (;;) {
    var answer = await fetch('/__report/' + name);
    if (answer.status === 200) return answer.json();
    await new Promise(function (resolve) { setTimeout(resolve, 100); });
  }
}
