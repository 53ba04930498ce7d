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
