// Ponte do app Pelvar: dá à página os recursos do desktop por meio de window.pelvar.
// Roda no início de cada documento do quadro principal, antes dos scripts da página.
// Todo o estado fica neste fechamento, criado uma vez por carga de página.
(function () {
  'use strict';

  // Uma segunda execução na mesma página não muda nada: nem outro ouvinte de cliques,
  // nem outra troca de window.open.
  if (window.pelvar) return;

  // O objeto de IPC do shell é procurado a cada chamada, nunca guardado: assim ele é
  // encontrado mesmo quando é instalado depois desta ponte.
  var internals = function () {
    return window.__PELVAR_IPC__;
  };

  // O único caminho da ponte até o programa. Sem repetição e sem fila.
  var invoke = function (command, args) {
    var ipc = internals();
    if (ipc) return ipc.invoke(command, args || {});
    return Promise.reject(new Error('ponte do app indisponível'));
  };

  // Funções registradas por updates.onChange, em ordem de inserção e sem repetição.
  var listeners = new Set();

  var ignore = function () {};

  // Tamanho de cada fatia de saveFile, em caracteres de base64 (múltiplo de quatro).
  var SLICE = 1048576;

  // O programa empurra o registro de atualização por aqui. Um ouvinte que lança exceção
  // não impede os seguintes.
  window.__pelvarUpdateState = function (state) {
    listeners.forEach(function (listener) {
      try {
        listener(state);
      } catch (e) {
        // Descartada de propósito.
      }
    });
  };

  // Comparações de texto em vez de expressões regulares: um literal de expressão regular
  // já faz o motor carregar o compilador delas em cada página, antes de qualquer uso.
  var platform = (function () {
    var name = String(navigator.platform || '').toLowerCase();
    if (name.indexOf('mac') >= 0) return 'darwin';
    if (name.indexOf('win') >= 0) return 'win32';
    return 'linux';
  })();

  window.pelvar = {
    desktop: true,
    shell: 'native',
    platform: platform,
    scheme: '__PELVAR_SCHEME__',
    openExternal: function (url) {
      invoke('open_external', { url: String(url) }).catch(ignore);
    },
    attention: function () {
      invoke('attention', {}).catch(ignore);
    },
    notify: function (title, body) {
      return invoke('notify', {
        title: title ? String(title) : 'Pelvar',
        body: body ? String(body) : ''
      }).catch(ignore);
    },
    saveFile: function (name, data) {
      name = String(name);
      data = String(data);
      if (data.length <= SLICE) return invoke('save_file', { name: name, data: data });
      // Um conteúdo grande vai em fatias, uma de cada vez: nem a página nem o programa
      // guardam cópias dele inteiro. A resposta da última fatia é a do salvamento.
      return invoke('save_file', { name: name, size: String(data.length) }).then(function (transfer) {
        var at = 0;
        var next = function () {
          var end = Math.min(at + SLICE, data.length);
          var slice = data.slice(at, end);
          at = end;
          return invoke('save_file', { transfer: transfer, data: slice }).then(function (answer) {
            return at < data.length ? next() : answer;
          });
        };
        return next();
      });
    },
    reveal: function (path) {
      invoke('reveal_path', { path: String(path) }).catch(ignore);
    },
    updates: {
      state: function () {
        return invoke('update_state');
      },
      check: function () {
        return invoke('check_updates');
      },
      install: function () {
        return invoke('install_update');
      },
      onChange: function (cb) {
        listeners.add(cb);
        return function () {
          return listeners.delete(cb);
        };
      }
    }
  };

  // Endereços que não formam URL contam como do mesmo site.
  var sameSite = function (href) {
    try {
      return new URL(href, location.href).origin === location.origin;
    } catch (e) {
      return true;
    }
  };

  // window.open para outra origem vai para o navegador do sistema; o resto segue para o
  // window.open original da página.
  var nativeOpen = window.open;
  window.open = function (url) {
    if (url && !sameSite(url)) {
      window.pelvar.openExternal(new URL(url, location.href).href);
      return null;
    }
    return nativeOpen.apply(window, arguments);
  };

  // Quanto tempo fica o quadro de um download: o motor o toma como download logo que o
  // permite, antes mesmo de pedir o arquivo.
  var DOWNLOAD_FRAME_MS = 60000;

  // Cada clique num link com "download" é um download próprio, como num navegador: é dado
  // ao motor num quadro oculto só dele, porque dois cliques no mesmo instante no quadro
  // principal seriam uma navegação só, a última. Devolve false quando não há como (sem
  // quadro ou endereço inválido): o clique segue então como os outros.
  var downloadAlone = function (href, name) {
    var absolute;
    try {
      absolute = new URL(href, location.href).href;
    } catch (e) {
      return false;
    }
    var parent = document.body || document.documentElement;
    if (!parent) return false;
    var frame = document.createElement('iframe');
    frame.style.display = 'none';
    parent.appendChild(frame);
    var inner = frame.contentDocument;
    if (!inner || !inner.documentElement) {
      frame.remove();
      return false;
    }
    var a = inner.createElement('a');
    a.href = absolute;
    a.setAttribute('download', name);
    (inner.body || inner.documentElement).appendChild(a);
    a.click();
    setTimeout(function () {
      frame.remove();
    }, DOWNLOAD_FRAME_MS);
    return true;
  };

  // Na fase de captura, antes dos tratadores da própria página. Nunca interrompe a
  // propagação: a página ainda recebe o clique.
  document.addEventListener('click', function (event) {
    var target = event.target;
    var link = target && typeof target.closest === 'function' ? target.closest('a[href]') : null;
    if (!link || event.defaultPrevented) return;

    var href = link.getAttribute('href');
    if (!href || href.indexOf('#') === 0 || href.indexOf('javascript:') === 0) return;
    var same = sameSite(href);
    // Um link com "download" para este site, ou para um arquivo que a própria página fez
    // (data: ou blob:), é baixado pela web view, não aberto no navegador.
    var head = href.slice(0, 5).toLowerCase();
    if (link.hasAttribute('download') && (head === 'data:' || head === 'blob:' || same) &&
        downloadAlone(href, link.getAttribute('download'))) {
      event.preventDefault();
      return;
    }

    if (link.target !== '_blank' && same) return;

    event.preventDefault();
    var absolute;
    try {
      absolute = new URL(href, location.href).href;
    } catch (e) {
      // Um "_blank" com endereço que não forma URL: cancelado, e nada se abre.
      return;
    }
    if (same) {
      location.href = absolute;
    } else {
      window.pelvar.openExternal(absolute);
    }
  }, true);
})();
